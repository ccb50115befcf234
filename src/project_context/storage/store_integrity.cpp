/*
 * Judges whether a store's database can be used, and refills the observation table from the
 * journal's JSON lines. The check combines SQLite's own verdict with a look for the schema's
 * tables. The replay turns a line into a row through read_observation_line and inserts it without
 * opening a transaction, going on to the next line when a row is refused.
 */
#include "project_context/storage/store_integrity.hpp"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "project_context/storage/store_database.hpp"
#include "project_context/storage/store_schema.hpp"

namespace qz::project_context {

namespace {

// Stays at 4294967295 rather than wrapping to 0.
void saturating_increment(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// Null both for a missing key and for a value that is not a string, so callers treat the two
// alike.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value != nullptr ? value->as_string() : nullptr;
}

// The claim's texts stay empty and its status stays "provisional" when the line leaves them out.
struct ObservationRow {
  std::string id, project_key, workspace_key, agent_id, session_id, task_outcome, recorded_at;
  std::string claim_id, claim_text, claim_type, status = "provisional";
  bool negative_knowledge = false;
  std::optional<std::string> branch, head;
};

// The journal's observation line: the required texts and the asserted claim.
std::optional<ObservationRow> read_observation_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed.has_value() || parsed->as_object() == nullptr) return std::nullopt;
  const json::Value& record = *parsed;
  ObservationRow row;
  const std::pair<std::string_view, std::string*> required[] = {
      {"id", &row.id},           {"projectKey", &row.project_key},   {"workspaceKey", &row.workspace_key},
      {"agentId", &row.agent_id}, {"sessionId", &row.session_id},    {"taskOutcome", &row.task_outcome},
      {"recordedAt", &row.recorded_at},
  };
  // One missing or non-string text rejects the whole line, as does a missing claim object below;
  // the claim's own members are optional.
  for (const auto& [key, target] : required) {
    const std::string* text = text_member(record, key);
    if (text == nullptr) return std::nullopt;
    *target = *text;
  }
  const json::Value* claim = record.find("claim");
  if (claim == nullptr || claim->as_object() == nullptr) return std::nullopt;
  if (const auto* id = text_member(*claim, "id")) row.claim_id = *id;
  if (const auto* text = text_member(*claim, "claimText")) row.claim_text = *text;
  if (const auto* type = text_member(*claim, "claimType")) row.claim_type = *type;
  if (const auto* status = text_member(*claim, "status")) row.status = *status;
  // Asks whether the value is a boolean, not whether it is true; another type leaves the default
  // false.
  if (const json::Value* negative = claim->find("negativeKnowledge"); negative != nullptr && negative->as_bool()) {
    row.negative_knowledge = *negative->as_bool();
  }
  if (const auto* branch = text_member(record, "branch")) row.branch = *branch;
  if (const auto* head = text_member(record, "head")) row.head = *head;
  return row;
}

}  // namespace

bool check_store_integrity(storage::Connection& connection) {
  auto answer = connection.query_value<std::string>("PRAGMA integrity_check");
  // A damaged file gives its problems as rows in place of the single "ok", so the first row
  // settles it.
  if (!answer.has_value() || !answer->has_value() || **answer != "ok") return false;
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

JournalReplay replay_journal_observations(storage::Connection& connection, const std::filesystem::path& journal) {
  JournalReplay replay;
  std::ifstream in(journal, std::ios::binary);
  if (!in) return replay;
  std::string line;
  // getline strips the line feed. A last line cut short in the middle of its object does not parse
  // and is passed over.
  while (std::getline(in, line)) {
    auto row = read_observation_line(line);
    if (!row) continue;
    // The schema version is the literal 1 between ?13 and ?14, so the recorded time is ?14
    // although it fills the fifteenth column. A row skipped for its existing id is still a
    // successful statement and counts as replayed.
    auto inserted = connection.execute(
        "INSERT INTO pc_observations (id, project_key, workspace_key, agent_id, session_id, task_outcome, claim_id, "
        "claim_text, claim_type, negative_knowledge, branch, head_commit, status, schema_version, recorded_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1, ?14) ON CONFLICT(id) DO NOTHING",
        row->id, row->project_key, row->workspace_key, row->agent_id, row->session_id, row->task_outcome, row->claim_id,
        row->claim_text, row->claim_type, static_cast<std::int64_t>(row->negative_knowledge ? 1 : 0), row->branch,
        row->head, row->status, row->recorded_at);
    if (inserted.has_value()) {
      saturating_increment(replay.replayed);
    } else {
      saturating_increment(replay.unusable);
      QZ_LOG_DEBUG(kStoreLogTarget, "skipping unreplayable observation: {}", inserted.error().message);
    }
  }
  return replay;
}

}  // namespace qz::project_context
