/*
 * Creates the first ledger row of a run, or returns the stored one when the same run is reserved
 * again. Checks that need no database come first: the payload, the proofs behind a recovered
 * receipt and the two canonical path keys. The rest runs in one immediate transaction, where the
 * session's identity is verified, an existing row is looked up, and a new row is inserted, read
 * back and committed. The path keys computed up front serve both the identity check and the
 * insert, so the two cannot disagree.
 */
#include <fmt/format.h>

#include "core/app_error.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/query/query.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "storage/transaction.hpp"

namespace qz::merge_integration {
namespace {

// A receipt that records progress may start only with each claim proven.
Result<void> check_recovery_claims(const storage::MergeIntegrationRun& run,
                                   const storage::MergeIntegrationTransitionProofs& proofs) {
  if (storage::is_fresh_merge_integration_reservation(run)) return {};
  // Recovery may rebuild a receipt past its first step, but a run whose ledger status is not
  // active cannot be created this way even with the recovery proof.
  if (!proofs.recovery_verified || storage::ledger_status_for(run.status) != "active") {
    return fail(storage::invalid_merge_integration_run(
        "new receipts must start queued in preflight; only a backend-verified active recovery receipt may start "
        "later"));
  }
  // The general recovery proof does not cover the effects a receipt claims; each needs its own. A
  // receipt with integration_verified and session_closed both set must bring
  // git_integration_proven and source_cleanup_proven.
  if (run.integration_verified && !proofs.git_integration_proven) {
    return fail(storage::invalid_merge_integration_run("recovered integration proof was not independently verified"));
  }
  if (run.session_closed && !proofs.source_cleanup_proven) {
    return fail(storage::invalid_merge_integration_run("recovered cleanup proof was not independently verified"));
  }
  // Only a ref seen to be absent proves the deletion, so an unknown state is refused like a
  // present one.
  if (run.branch_deleted && proofs.source_ref_state != storage::SourceRefState::kAbsent) {
    return fail(storage::invalid_merge_integration_run("recovered branch deletion was not independently verified"));
  }
  return {};
}

Result<storage::StoredMergeIntegrationRun> reserve_in_transaction(
    storage::Connection& connection, storage::Transaction& transaction, const storage::MergeIntegrationRun& run,
    const std::string& payload, const std::string& project_key, const std::string& worktree_key) {
  // Runs before the lookup, so even an exact replay fails when the durable session identity does
  // not match.
  QZ_TRY_VOID(storage::verify_durable_session_identity(connection, run.session_id, project_key, worktree_key,
                                                       run.source_branch, run.session_base_tree_sha));
  QZ_TRY(auto existing, storage::load_merge_integration_record(connection, run.id));
  if (existing.has_value()) {
    // A replay needs the whole run to be equal, not just its id. The row comes back with whatever
    // revision it holds, which need not be 1.
    if (existing->run == run) {
      QZ_TRY_VOID(
          storage::with_context(transaction.commit(), "Commit idempotent merge integration reservation failed: "));
      return std::move(*existing);
    }
    // The same run with other progress is not overwritten here: moving a stored run forward goes
    // through the revision-checked persist. The separate message tells the caller that the id is
    // right but the receipt is not.
    if (storage::same_merge_integration_identity(existing->run, run)) {
      return fail(storage::invalid_merge_integration_run(
          fmt::format("run {} already exists with a different receipt; list and reconcile it", run.id)));
    }
    return fail(storage::invalid_merge_integration_run(
        fmt::format("run {} already exists with a different immutable identity", run.id)));
  }
  // The revision is the literal 1, and ?3 fills both session columns, so the source and current
  // session start equal; a later hand-over changes only the current one.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
          "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
          "source_branch, base_branch, session_base_tree_sha, intent, status, payload_json, created_at, updated_at) "
          "VALUES (?1, ?2, 1, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
          run.id, std::int64_t{1}, run.session_id, run.project_path, project_key, run.worktree_path, worktree_key,
          run.source_branch, run.base_branch, run.session_base_tree_sha, run.intent,
          storage::ledger_status_for(run.status), payload, run.created_at, run.updated_at),
      "Reserve merge integration run failed: "));
  QZ_TRY(auto read_back, storage::load_merge_integration_record(connection, run.id));
  if (!read_back.has_value()) return fail(AppError::database("Reserved merge integration run could not be read back"));
  // Checked before the commit, so a row that decodes to something other than the requested run is
  // rolled back.
  if (read_back->revision != 1 || !(read_back->run == run)) {
    return fail(AppError::database("Reserved merge integration run failed read-back verification"));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit merge integration reservation failed: "));
  return std::move(*read_back);
}

}  // namespace

Result<storage::StoredMergeIntegrationRun> reserve_merge_integration_record(
    storage::Database& database, const storage::MergeIntegrationRun& run,
    const storage::MergeIntegrationTransitionProofs& proofs) {
  QZ_TRY(const std::string payload, storage::encode_merge_integration_payload(run));
  QZ_TRY_VOID(check_recovery_claims(run, proofs));
  QZ_TRY(const std::string project_key, storage::canonical_path_key(run.project_path, "project_path"));
  QZ_TRY(const std::string worktree_key, storage::canonical_path_key(run.worktree_path, "worktree_path"));
  // The keys are compared rather than the given paths, so two spellings that resolve to one
  // directory are caught as well.
  if (project_key == worktree_key) {
    return fail(storage::invalid_merge_integration_run("project_path and worktree_path resolve to the same directory"));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<storage::StoredMergeIntegrationRun> {
    // The immediate mode claims the write side before the lookup, so another writer cannot insert
    // the same id between the lookup and the insert.
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin merge integration reservation failed: "));
    return reserve_in_transaction(connection, transaction, run, payload, project_key, worktree_key);
  });
}

}  // namespace qz::merge_integration
