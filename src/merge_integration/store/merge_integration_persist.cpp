/*
 * Replaces the stored revision of a run with the next one. The public function refuses a bad
 * revision number and encodes the payload before it takes a connection, then opens an immediate
 * transaction and hands both to the inner steps. Those read the row, settle replays, check
 * identity, revision, transition rules, terminal state and time, then update, read back and
 * commit. The order of the checks decides which error a caller sees, and the commit comes last, so
 * a failed check leaves the ledger unchanged.
 */
#include <fmt/format.h>

#include <limits>

#include "core/app_error.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "merge_integration/store/merge_integration_store_internal.hpp"
#include "merge_integration/store/merge_integration_transition.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/query/query.hpp"
#include "storage/records/merge_integration_ledger.hpp"
#include "storage/transaction.hpp"

namespace qz::merge_integration {

namespace merge_integration_store_detail {

AppError run_not_found(std::string_view run_id) {
  return AppError::database(fmt::format("Merge integration run not found: {}", run_id));
}

AppError compare_and_swap_failed(std::string_view run_id, std::int64_t expected, std::int64_t stored) {
  return AppError::database(fmt::format(
      "Merge integration run {} revision compare-and-swap failed: expected {}, found {}", run_id, expected, stored));
}

namespace {

// Steps from the row read on, inside the caller's open transaction; the
// transaction is rolled back by its destructor on any failure.
Result<storage::StoredMergeIntegrationRun> persist_in_transaction(
    storage::Connection& connection, storage::Transaction& transaction, const storage::MergeIntegrationRun& proposed,
    std::int64_t expected_revision, const storage::MergeIntegrationTransitionProofs& proofs,
    const std::string& payload) {
  QZ_TRY(auto row, storage::read_merge_integration_run(connection, proposed.id));
  if (!row.has_value()) return fail(run_not_found(proposed.id));
  QZ_TRY(storage::StoredMergeIntegrationRun stored, storage::decode_merge_integration_row(*row));
  if (!storage::same_merge_integration_identity(stored.run, proposed)) {
    return fail(storage::invalid_merge_integration_run(
        fmt::format("run {} immutable identity cannot be changed", proposed.id)));
  }
  // Compared before the revision, so a caller that retries a write whose answer it lost still gets
  // success. With revision 5 stored and the same run sent again as expected 4, revision 5 comes
  // back, no row is written and the proofs are not consulted.
  if (stored.run == proposed) {
    QZ_TRY_VOID(
        storage::with_context(transaction.commit(), "Commit idempotent merge integration persistence failed: "));
    return stored;
  }
  // From here the content differs, so the caller must have worked from the stored revision:
  // expected 4 against stored 5 is refused.
  if (stored.revision != expected_revision) {
    return fail(compare_and_swap_failed(proposed.id, expected_revision, stored.revision));
  }
  QZ_TRY_VOID(check_merge_integration_transition(stored.run, proposed, proofs));
  // The phase rules let a finished phase move to attention, so this check on the stored status is
  // what keeps an ended run from being reopened.
  if (const std::string_view ledger_status = storage::ledger_status_for(stored.run.status); ledger_status != "active") {
    return fail(AppError::database(
        fmt::format("Merge integration run {} is already terminal ({})", proposed.id, ledger_status)));
  }
  // Parsed instants are compared, since RFC 3339 texts with different offsets need not sort in
  // time order. Equal times pass.
  QZ_TRY(const time::TimePoint stored_at, storage::check_rfc3339_timestamp("stored updated_at", stored.run.updated_at));
  QZ_TRY(const time::TimePoint proposed_at, storage::check_rfc3339_timestamp("updated_at", proposed.updated_at));
  if (proposed_at < stored_at) return fail(storage::invalid_merge_integration_run("updated_at cannot move backwards"));
  // A hand-over to another session is checked against the path keys already in the ledger row, not
  // against keys derived again from the proposal. An unchanged session skips this.
  if (proposed.session_id != stored.run.session_id) {
    QZ_TRY(auto keys, storage::read_merge_integration_run(connection, proposed.id));
    if (!keys.has_value()) return fail(run_not_found(proposed.id));
    QZ_TRY_VOID(storage::verify_durable_session_identity(connection, proposed.session_id, keys->project_path_key,
                                                         keys->source_worktree_key, proposed.source_branch,
                                                         proposed.session_base_tree_sha));
  }
  // Adding one to the largest int64 would be signed overflow, which is undefined in C++.
  if (expected_revision == std::numeric_limits<std::int64_t>::max()) {
    return fail(storage::invalid_merge_integration_run("expected_revision cannot be incremented safely"));
  }
  const std::int64_t new_revision = expected_revision + 1;
  // The WHERE clause repeats the revision test, so the write itself is conditional. The source
  // session and the path and branch columns are left out of the update; only the current session
  // can be handed over.
  QZ_TRY(std::int64_t updated,
         storage::with_context(storage::execute_sql_with_params(
                                   connection,
                                   "UPDATE merge_integration_runs SET revision = ?3, current_session_id = ?4, "
                                   "status = ?5, payload_json = ?6, updated_at = ?7 "
                                   "WHERE run_id = ?1 AND revision = ?2",
                                   proposed.id, expected_revision, new_revision, proposed.session_id,
                                   storage::ledger_status_for(proposed.status), payload, proposed.updated_at),
                               "Persist merge integration run failed: "));
  if (updated != 1) {
    return fail(AppError::database(
        fmt::format("Merge integration run {} lost revision {} ownership", proposed.id, expected_revision)));
  }
  // Read inside the same transaction, before the commit, so a row that does not decode back to the
  // proposed run is rolled back instead of kept.
  QZ_TRY(auto read_back, storage::load_merge_integration_record(connection, proposed.id));
  if (!read_back.has_value()) {
    return fail(AppError::database("Persisted merge integration run could not be read back"));
  }
  if (read_back->revision != new_revision || !(read_back->run == proposed)) {
    return fail(AppError::database("Persisted merge integration run failed read-back verification"));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit merge integration persistence failed: "));
  return std::move(*read_back);
}

}  // namespace
}  // namespace merge_integration_store_detail

Result<storage::StoredMergeIntegrationRun> persist_merge_integration_revision(
    storage::Database& database, const storage::MergeIntegrationRun& proposed, std::int64_t expected_revision,
    const storage::MergeIntegrationTransitionProofs& proofs) {
  // Reservation starts a run at revision 1, so a lower number cannot name a revision to build on.
  if (expected_revision < 1)
    return fail(storage::invalid_merge_integration_run("expected_revision must be at least 1"));
  // Encoded ahead of the transaction, so an invalid payload is refused without holding the
  // database.
  QZ_TRY(const std::string payload, storage::encode_merge_integration_payload(proposed));
  return database.with_connection([&](storage::Connection& connection) -> Result<storage::StoredMergeIntegrationRun> {
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                                 "Begin merge integration persistence failed: "));
    return merge_integration_store_detail::persist_in_transaction(connection, transaction, proposed,
                                                                  expected_revision, proofs, payload);
  });
}

}  // namespace qz::merge_integration
