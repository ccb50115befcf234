/*
 * Ends an active merge-integration run at the user's demand while keeping its earlier state. The
 * public entry checks the arguments, fixes one timestamp and opens a transaction; inside it the
 * row is read, checked against the caller's revision, archived as JSON, overwritten with the
 * released run and read back. The archive insert and the update share that transaction, and the
 * commit comes last, after the read-back matched. The expected revision acts as an optimistic
 * lock: a caller who saw an older state is refused and changes nothing.
 */
#include <fmt/format.h>

#include <limits>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "merge_integration/store/merge_integration_store_internal.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/query/query.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "storage/transaction.hpp"

namespace qz::merge_integration {
namespace {

using merge_integration::merge_integration_store_detail::compare_and_swap_failed;
using merge_integration::merge_integration_store_detail::run_not_found;

// Builds the final state from a copy, so the caller's decoded run stays as it was read. Only the
// phase, status, message, release flag, error and update time change; the rest of the receipt is
// carried over.
storage::MergeIntegrationRun released_run(storage::MergeIntegrationRun run, bool live_integration_proven,
                                          const std::string& now) {
  // Completion needs both proofs, the one recorded in the run and the live one from the caller. If
  // integration_verified is true but live_integration_proven is false, the run ends as cancelled,
  // and so it does the other way round.
  if (run.integration_verified && live_integration_proven) {
    run.phase = "completed";
    run.status = "completed";
    run.message = fmt::format(
        "Force-released by the user: the exact merge of {} into {} was re-proven live, so the receipt completed. "
        "Prior state is archived in the force-release audit ledger.",
        run.source_branch, run.base_branch);
  } else {
    run.phase = "cancelled";
    run.status = "cancelled";
    run.message = fmt::format(
        "Force-released by the user without a live integration proof for {}; the receipt was cancelled and its "
        "exact prior state archived in the force-release audit ledger.",
        run.source_branch);
  }
  // Set on both outcomes, so a completed receipt can still be told from one that finished without
  // force. A recorded error is cleared on both as well.
  run.force_released = true;
  run.error.reset();
  run.updated_at = now;
  return run;
}

// Expects a transaction already begun on this same connection and commits it itself as the last
// step. Each earlier return leaves it uncommitted, including those after the archive row was
// inserted.
Result<storage::StoredMergeIntegrationRun> release_in_transaction(
    storage::Connection& connection, storage::Transaction& transaction, std::string_view run_id,
    std::int64_t expected_revision, bool live_integration_proven, const std::string& now) {
  QZ_TRY(auto row, storage::read_merge_integration_run(connection, run_id));
  if (!row.has_value()) return fail(run_not_found(run_id));
  // Tested before the revision, so a caller with a stale revision of a finished run learns that it
  // is already terminal instead of getting a revision conflict.
  if (row->status != "active") {
    return fail(AppError::database(fmt::format(
        "Merge integration run {} is already terminal ({}) and needs no force release", run_id, row->status)));
  }
  if (row->revision != expected_revision) return fail(compare_and_swap_failed(run_id, expected_revision, row->revision));
  // A row that cannot be decoded stops here with the decoder's error, before anything is written.
  QZ_TRY(storage::StoredMergeIntegrationRun stored, storage::decode_merge_integration_row(*row));
  const storage::MergeIntegrationRun released = released_run(stored.run, live_integration_proven, now);
  QZ_TRY(const std::string payload, storage::encode_merge_integration_payload(released));
  // Made from the row as read, not from the decoded run, and before the update, so the archive
  // holds the prior state even though the payload is about to be replaced.
  const std::string snapshot = archive_merge_integration_row_snapshot(*row);
  // The ledger column has its own status vocabulary, so the run's status is translated once, and
  // the same value goes into the audit row's outcome and the run's status column.
  const std::string_view outcome = storage::ledger_status_for(released.status);
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "INSERT INTO merge_integration_force_releases (run_id, "
                                       "prior_revision, prior_status, prior_row_json, outcome, "
                                       "released_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                       run_id, row->revision, row->status, snapshot, outcome, released.updated_at),
      fmt::format("Archive merge integration force release for {} failed: ", run_id)));
  // Adding one to the largest 64-bit value would be signed overflow, which is undefined in C++, so
  // this must come before the addition below.
  if (expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return fail(storage::invalid_merge_integration_run("expected_revision cannot be incremented safely"));
  }
  // Each release moves the revision up by one: a caller expecting 7 updates the row only where it
  // is still 7, writes 8, and must then read back 8.
  const std::int64_t new_revision = expected_revision + 1;
  QZ_TRY(std::int64_t updated,
         storage::with_context(storage::execute_sql_with_params(
                                   connection,
                                   "UPDATE merge_integration_runs SET revision = ?3, status = ?4, "
                                   "payload_json = ?5, updated_at = ?6 WHERE run_id = ?1 AND revision = ?2",
                                   run_id, expected_revision, new_revision, outcome, payload, released.updated_at),
                               fmt::format("Force release merge integration run {} failed: ", run_id)));
  // The WHERE clause repeats the expected revision, so a row that no longer has it gives a count
  // of 0, which is reported as lost ownership and not taken for success.
  if (updated != 1) {
    return fail(AppError::database(fmt::format(
        "Merge integration run {} lost revision {} ownership during force release", run_id, expected_revision)));
  }
  QZ_TRY(auto read_back, storage::load_merge_integration_record(connection, run_id));
  if (!read_back.has_value()) {
    return fail(AppError::database("Force-released merge integration run could not be read back"));
  }
  // Compares the whole decoded run with the one that was meant to be stored. A field that the
  // encoder dropped or changed shows up here, while the transaction is still uncommitted.
  if (read_back->revision != new_revision || !(read_back->run == released)) {
    return fail(AppError::database("Force-released merge integration run failed read-back verification"));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit merge integration force release failed: "));
  return std::move(*read_back);
}

}  // namespace

// Copies each column under a fixed camelCase key. The names are part of the stored audit format,
// so renaming one would make new archive rows differ from those already written.
std::string archive_merge_integration_row_snapshot(const storage::MergeIntegrationLedgerRow& row) {
  json::Object snapshot;
  snapshot.insert_or_assign("runId", json::Value(row.run_id));
  snapshot.insert_or_assign("schemaVersion", json::Value(row.schema_version));
  snapshot.insert_or_assign("revision", json::Value(row.revision));
  snapshot.insert_or_assign("sourceSessionId", json::Value(row.source_session_id));
  snapshot.insert_or_assign("currentSessionId", json::Value(row.current_session_id));
  snapshot.insert_or_assign("projectPath", json::Value(row.project_path));
  snapshot.insert_or_assign("projectPathKey", json::Value(row.project_path_key));
  snapshot.insert_or_assign("sourceWorktreePath", json::Value(row.source_worktree_path));
  snapshot.insert_or_assign("sourceWorktreeKey", json::Value(row.source_worktree_key));
  snapshot.insert_or_assign("sourceBranch", json::Value(row.source_branch));
  snapshot.insert_or_assign("baseBranch", json::Value(row.base_branch));
  // A missing hash keeps its key and gets a default-constructed value, so snapshots have the same
  // set of keys with or without it.
  snapshot.insert_or_assign("sessionBaseTreeSha",
                            row.session_base_tree_sha ? json::Value(*row.session_base_tree_sha) : json::Value());
  snapshot.insert_or_assign("intent", json::Value(row.intent));
  snapshot.insert_or_assign("status", json::Value(row.status));
  // The stored bytes as one string, not parsed: the audit keeps them exactly.
  snapshot.insert_or_assign("payloadJson", json::Value(row.payload_json));
  snapshot.insert_or_assign("createdAt", json::Value(row.created_at));
  snapshot.insert_or_assign("updatedAt", json::Value(row.updated_at));
  return json::to_string(json::Value(std::move(snapshot)));
}

// Arguments are checked before a connection is taken, so a bad run id or a revision of 0 costs no
// database work; 1 is the lowest revision accepted.
Result<storage::StoredMergeIntegrationRun> force_release_merge_integration_record(storage::Database& database,
                                                                                  std::string_view run_id,
                                                                                  std::int64_t expected_revision,
                                                                                  bool live_integration_proven,
                                                                                  const time::Clock& clock) {
  QZ_TRY_VOID(storage::check_required_text("run_id", run_id, 128));
  if (expected_revision < 1)
    return fail(storage::invalid_merge_integration_run("expected_revision must be at least 1"));
  // Read once, so the payload, the row's updated_at and the audit row's released_at all carry the
  // same time.
  const std::string now = storage::merge_integration_timestamp_now(clock);
  return database.with_connection([&](storage::Connection& connection) -> Result<storage::StoredMergeIntegrationRun> {
    // Immediate mode takes the write lock at the start instead of at the first write, so no other
    // writer can change the row between the read and the update. The transaction object belongs to
    // this lambda and outlives the call that commits it.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin merge integration force release failed: "));
    return release_in_transaction(connection, transaction, run_id, expected_revision, live_integration_proven, now);
  });
}

}  // namespace qz::merge_integration
