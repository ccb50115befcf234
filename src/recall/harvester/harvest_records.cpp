/*
 * Writes and queries the recall_harvests log and picks note ids that are free within a vault. A
 * finished commit, harvested or skipped, is described by a HarvestRecord and stored by
 * log_commit_harvest; commit_already_harvested later finds that row by project path and hash. The
 * two checks return database errors to the caller, while the log write only reports them.
 */
#include "recall/harvester/harvest_records.hpp"

#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/utf8.hpp"
#include "recall/recall_time.hpp"
#include "recall/vault/vault_connection.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::recall {
namespace {

constexpr std::string_view kHarvestTarget = "quillarbor_lib::recall::harvester";


}  // namespace

// No fidelity_status is set, which is what lets the reason take its place in the logged row.
HarvestRecord skipped_harvest_record(std::string commit_hash, std::string reason) {
  return HarvestRecord{.commit_hash = std::move(commit_hash), .reason = std::move(reason), .skipped = true};
}

void log_commit_harvest(storage::Database& database, const std::string& project_path, const HarvestRecord& record,
                        const std::optional<std::string>& note_id, const time::Clock& clock) {
  const std::string occurred_at = recall_timestamp(clock);
  const std::string flagged = json::encode_text(record.flagged_tokens);
  const std::string path = to_valid_utf8(project_path);
  std::optional<std::int64_t> note_row;
  if (note_id) {
    // The row stores the numeric key of the note, not its text id. Text ids are looked up per
    // vault, hence the join on the project path. If the lookup fails or finds nothing, note_row
    // stays empty and the harvest is still logged.
    auto found = with_vault_connection<std::optional<std::int64_t>>(database, [&](storage::Connection& connection) {
      return from_sql(storage::query_optional_value(
          connection,
          "SELECT n.id FROM recall_notes n JOIN recall_vaults v ON v.id = n.vault_id "
          "WHERE v.project_path = ?1 AND n.note_id = ?2",
          &storage::Row::int64, path, *note_id));
    });
    if (found.has_value()) note_row = *found;
  }
  // One column serves both cases: a record skipped as "docs-only" has no fidelity_status, so
  // "docs-only" is stored there.
  const std::optional<std::string>& status = record.fidelity_status ? record.fidelity_status : record.reason;
  auto inserted = with_vault_connection<std::int64_t>(database, [&](storage::Connection& connection) {
    return from_sql(storage::execute_sql_with_params(
        connection,
        "INSERT INTO recall_harvests (project_path, session_id, commit_hash, occurred_at, note_id, "
        "fidelity_status, flagged_tokens, model_used, cost_usd) VALUES (?1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        path, record.commit_hash, occurred_at, note_row, status, flagged, record.model_used, record.cost_usd));
  });
  if (!inserted.has_value()) {
    QZ_LOG_WARN(kHarvestTarget, "[recall.harvest] failed to log harvest row: {}", inserted.error().display());
  }
}

Result<bool, RecallVaultError> commit_already_harvested(storage::Database& database, const std::string& project_path,
                                                        const std::string& commit_hash) {
  QZ_TRY(const std::int64_t count,
         with_vault_connection<std::int64_t>(database, [&](storage::Connection& connection) {
           // Skipped commits count too, since their rows also carry the hash.
           return from_sql(storage::query_one_value(
               connection, "SELECT COUNT(*) FROM recall_harvests WHERE project_path = ?1 AND commit_hash = ?2",
               &storage::Row::int64, to_valid_utf8(project_path), commit_hash));
         }));
  return count > 0;
}

Result<std::string, RecallVaultError> unique_note_id(storage::Database& database, std::int64_t vault_id,
                                                     const std::string& candidate, const time::Clock& clock) {
  QZ_TRY(const std::int64_t count,
         with_vault_connection<std::int64_t>(database, [&](storage::Connection& connection) {
           return from_sql(storage::query_one_value(
               connection, "SELECT COUNT(*) FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2",
               &storage::Row::int64, vault_id, candidate));
         }));
  // Only this vault's notes matter: an id used in another vault is still returned unchanged.
  if (count == 0) return candidate;
  return candidate + "-" + utc_stamp(clock);
}

}  // namespace qz::recall
