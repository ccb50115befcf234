/*
 * Checks that a store file is intact and complete, and puts journalled agent observations back
 * into it. The check gives a plain yes or no on an open connection. Replay loads the observations
 * of a journal file and sends them one by one through the same insert function that callers can
 * use directly, so both ways write the same columns and dedupe hash.
 */
#include "project_context/store/store_integrity.hpp"

#include <limits>
#include <set>
#include <string>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "platform/crypto/sha256_hex.hpp"
#include "project_context/store/observation_journal.hpp"
#include "project_context/store/store_database.hpp"
#include "project_context/store/store_schema.hpp"

namespace qz::project_context {

namespace {

void saturating_increment(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

constexpr const char* kRecoveryLogTarget = "quillarbor_lib::project_context::storage::recovery";

}  // namespace

bool check_store_integrity(storage::Connection& connection) {
  // An intact database answers with the one row "ok"; otherwise the rows describe the damage, so
  // any other first value counts as damaged, as does a query that fails.
  auto answer = connection.query_value<std::string>("PRAGMA integrity_check");
  if (!answer.has_value() || !answer->has_value() || **answer != "ok") return false;
  // An intact file can still lack tables, so the names are compared as well. SQLite lists virtual
  // tables, such as full-text ones, under type 'table'.
  auto names = connection.prepare("SELECT name FROM sqlite_master WHERE type IN ('table','view')");
  if (!names.has_value()) return false;
  std::set<std::string, std::less<>> present;
  while (true) {
    auto row = names->step();
    if (!row.has_value()) return false;
    if (!*row) break;
    present.insert(names->get<std::string>(0));
  }
  for (std::string_view table : kStoreTableNames) {
    if (!present.contains(table)) return false;
  }
  for (std::string_view table : kStoreFullTextTableNames) {
    if (!present.contains(table)) return false;
  }
  return true;
}

namespace {

// The NUL bytes keep the text, the type and the paths apart. Outer white space in the text does
// not change the hash, but the order of the paths does: a,b and b,a differ.
std::string observation_dedupe_hash(const Claim& claim) {
  std::string bytes(trim_white_space(claim.claim_text));
  bytes.push_back('\0');
  bytes += claim_type_text(claim.claim_type);
  bytes.push_back('\0');
  for (std::size_t i = 0; i < claim.scope.paths.size(); ++i) {
    if (i > 0) bytes.push_back(',');
    bytes += claim.scope.paths[i];
  }
  return crypto::sha256_hex(bytes);
}

}  // namespace

Result<void, ProjectContextError> insert_observation_row(storage::Connection& connection,
                                                         const AgentObservation& observation) {
  const Claim& claim = observation.claim;
  // An id that is already stored keeps its row and still counts as success, so the same journal
  // can be replayed again without doubling rows.
  auto inserted = connection.execute(
      "INSERT INTO pc_observations (id, project_key, workspace_key, agent_id, session_id, task_outcome, claim_id, "
      "claim_text, claim_type, negative_knowledge, branch, head_commit, status, dedupe_hash, schema_version, "
      "recorded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
      "ON CONFLICT(id) DO NOTHING",
      observation.id, observation.project_key, observation.workspace_key, observation.agent_id,
      observation.session_id, observation.task_outcome, claim.id, claim.claim_text,
      std::string(claim_type_text(claim.claim_type)), static_cast<std::int64_t>(claim.negative_knowledge ? 1 : 0),
      observation.branch, observation.head, std::string(claim_status_text(claim.status)),
      observation_dedupe_hash(claim), static_cast<std::int64_t>(observation.schema_version), observation.recorded_at);
  if (!inserted.has_value()) return fail(store_error(inserted.error()));
  return {};
}

JournalReplay replay_journal_observations(storage::Connection& connection, const std::filesystem::path& journal) {
  JournalReplay replay;
  for (const auto& observation : load_journal_observations(journal)) {
    auto inserted = insert_observation_row(connection, observation);
    // The replayed count includes rows that were there before. A failed insert is counted too and
    // the loop goes on, so one bad entry does not hold back the rest.
    if (inserted.has_value()) {
      saturating_increment(replay.replayed);
    } else {
      saturating_increment(replay.unusable);
      QZ_LOG_DEBUG(kRecoveryLogTarget, "skipping unreplayable observation: {}", inserted.error().display());
    }
  }
  return replay;
}

}  // namespace qz::project_context
