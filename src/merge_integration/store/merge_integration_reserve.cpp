#include <fmt/format.h>

#include "core/app_error.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/query/query.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {
namespace {

// A receipt that records progress may start only with each claim proven.
Result<void> check_recovery_claims(const MergeIntegrationRun& run, const MergeIntegrationTransitionProofs& proofs) {
  if (is_fresh_merge_integration_reservation(run)) return {};
  if (!proofs.recovery_verified || ledger_status_for(run.status) != "active") {
    return fail(invalid_merge_integration_run(
        "new receipts must start queued in preflight; only a backend-verified active recovery receipt may start "
        "later"));
  }
  if (run.integration_verified && !proofs.git_integration_proven) {
    return fail(invalid_merge_integration_run("recovered integration proof was not independently verified"));
  }
  if (run.session_closed && !proofs.source_cleanup_proven) {
    return fail(invalid_merge_integration_run("recovered cleanup proof was not independently verified"));
  }
  if (run.branch_deleted && proofs.source_ref_state != SourceRefState::kAbsent) {
    return fail(invalid_merge_integration_run("recovered branch deletion was not independently verified"));
  }
  return {};
}

Result<StoredMergeIntegrationRun> reserve_in_transaction(Connection& connection, Transaction& transaction,
                                                         const MergeIntegrationRun& run, const std::string& payload,
                                                         const std::string& project_key,
                                                         const std::string& worktree_key) {
  QZ_TRY_VOID(verify_durable_session_identity(connection, run.session_id, project_key, worktree_key,
                                              run.source_branch, run.session_base_tree_sha));
  QZ_TRY(auto existing, load_merge_integration_record(connection, run.id));
  if (existing.has_value()) {
    if (existing->run == run) {
      QZ_TRY_VOID(with_context(transaction.commit(), "Commit idempotent merge integration reservation failed: "));
      return std::move(*existing);
    }
    if (same_merge_integration_identity(existing->run, run)) {
      return fail(invalid_merge_integration_run(
          fmt::format("run {} already exists with a different receipt; list and reconcile it", run.id)));
    }
    return fail(invalid_merge_integration_run(
        fmt::format("run {} already exists with a different immutable identity", run.id)));
  }
  QZ_TRY_VOID(with_context(
      execute_sql_with_params(
          connection,
          "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
          "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
          "source_branch, base_branch, session_base_tree_sha, intent, status, payload_json, created_at, updated_at) "
          "VALUES (?1, ?2, 1, ?3, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
          run.id, std::int64_t{1}, run.session_id, run.project_path, project_key, run.worktree_path, worktree_key,
          run.source_branch, run.base_branch, run.session_base_tree_sha, run.intent, ledger_status_for(run.status),
          payload, run.created_at, run.updated_at),
      "Reserve merge integration run failed: "));
  QZ_TRY(auto read_back, load_merge_integration_record(connection, run.id));
  if (!read_back.has_value()) return fail(AppError::database("Reserved merge integration run could not be read back"));
  if (read_back->revision != 1 || !(read_back->run == run)) {
    return fail(AppError::database("Reserved merge integration run failed read-back verification"));
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit merge integration reservation failed: "));
  return std::move(*read_back);
}

}  // namespace

Result<StoredMergeIntegrationRun> reserve_merge_integration_record(Database& database, const MergeIntegrationRun& run,
                                                                   const MergeIntegrationTransitionProofs& proofs) {
  QZ_TRY(const std::string payload, encode_merge_integration_payload(run));
  QZ_TRY_VOID(check_recovery_claims(run, proofs));
  QZ_TRY(const std::string project_key, canonical_path_key(run.project_path, "project_path"));
  QZ_TRY(const std::string worktree_key, canonical_path_key(run.worktree_path, "worktree_path"));
  if (project_key == worktree_key) {
    return fail(invalid_merge_integration_run("project_path and worktree_path resolve to the same directory"));
  }
  return database.with_connection([&](Connection& connection) -> Result<StoredMergeIntegrationRun> {
    QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection, Transaction::Mode::kImmediate),
                                                 "Begin merge integration reservation failed: "));
    return reserve_in_transaction(connection, transaction, run, payload, project_key, worktree_key);
  });
}

}  // namespace qz::storage
