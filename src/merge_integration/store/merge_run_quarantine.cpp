/*
 * Moves runs out of the live ledger into a quarantine table, keeping each row along with a time
 * and a reason. One run is moved by a copy and a delete inside a single immediate transaction, so
 * it ends up in one table or the other. The bulk form first lists the run ids, then sends them one
 * at a time through the same single-run path, each with its own transaction.
 */
#include "merge_integration/store/merge_run_quarantine.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::merge_integration {

namespace merge_run_quarantine_detail {

// The row is copied column by column in SQL and its payload is not decoded, so a run whose payload
// no longer decodes can still be moved. The two column lists must stay in the same order, with ?2
// the time and ?3 the reason.
constexpr std::string_view kCopyToQuarantine = R"sql(
INSERT INTO merge_integration_runs_quarantine (
  run_id, schema_version, revision, source_session_id, current_session_id, project_path, project_path_key,
  source_worktree_path, source_worktree_key, source_branch, base_branch, session_base_tree_sha, intent, status,
  payload_json, created_at, updated_at, quarantined_at, quarantine_reason)
SELECT run_id, schema_version, revision, source_session_id, current_session_id, project_path, project_path_key,
  source_worktree_path, source_worktree_key, source_branch, base_branch, session_base_tree_sha, intent, status,
  payload_json, created_at, updated_at, ?2, ?3
FROM merge_integration_runs WHERE run_id = ?1
)sql";

Result<void> quarantine_locked(storage::Connection& connection, std::string_view run_id, std::string_view reason,
                               const std::string& quarantined_at) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                               "Begin merge integration quarantine failed: "));
  QZ_TRY(std::int64_t copied,
         storage::with_context(
             storage::execute_sql_with_params(connection, kCopyToQuarantine, run_id, quarantined_at, reason),
             fmt::format("Quarantine merge integration run {} failed: ", run_id)));
  // A SELECT that matches no row inserts nothing and raises no error, so the row count is the only
  // sign of an unknown run id.
  if (copied != 1) {
    return fail(AppError::database(fmt::format("Merge integration run {} was not found for quarantine", run_id)));
  }
  QZ_TRY(std::int64_t removed,
         storage::with_context(storage::execute_sql_with_params(
                                   connection, "DELETE FROM merge_integration_runs WHERE run_id = ?1", run_id),
                               fmt::format("Remove quarantined merge integration run {} failed: ", run_id)));
  // Returning before the commit rolls back the copy too, so the run is not left in both tables.
  if (removed != 1) {
    return fail(AppError::database(
        fmt::format("Quarantined merge integration run {} failed removal verification", run_id)));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit merge integration quarantine failed: "));
  return {};
}

}  // namespace merge_run_quarantine_detail

Result<void> quarantine_merge_integration_run(storage::Database& database, std::string_view run_id,
                                              std::string_view reason, const time::Clock& clock) {
  // The id is checked before the connection is taken, so an invalid one costs no transaction.
  QZ_TRY_VOID(storage::check_ledger_text("run_id", run_id, kMergeRunIdLimit));
  const std::string quarantined_at = storage::merge_integration_timestamp_now(clock);
  return database.with_connection([&](storage::Connection& connection) {
    return merge_run_quarantine_detail::quarantine_locked(connection, run_id, reason, quarantined_at);
  });
}

// Returns the ids in the order they were moved, oldest created_at first; an empty ledger gives an
// empty list.
Result<std::vector<std::string>> retire_merge_integration_receipts(storage::Database& database,
                                                                   std::string_view reason) {
  constexpr storage::ListSentences kSentences{
      "Prepare receipt purge scan failed: ", "Scan receipts failed: ", "Read receipts failed: "};
  // The lock is released before the first quarantine: each takes it itself.
  QZ_TRY(std::vector<std::string> run_ids, database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, "SELECT run_id FROM merge_integration_runs ORDER BY created_at", kSentences,
                               [](const storage::Row& row) { return row.text(0); });
  }));
  std::vector<std::string> retired;
  retired.reserve(run_ids.size());
  for (std::string& run_id : run_ids) {
    // Stops at the first failure and returns that error instead of the list. Runs moved before it
    // stay quarantined, because each was already committed; with three runs and a failure on the
    // second, the first is gone from the ledger and the third is untouched. A run removed since
    // the scan also counts as a failure.
    QZ_TRY_VOID(quarantine_merge_integration_run(database, run_id, reason));
    // The id is moved out only after the quarantine call has finished reading it.
    retired.push_back(std::move(run_id));
  }
  return retired;
}

}  // namespace qz::merge_integration
