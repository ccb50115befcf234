#pragma once
// MergeIntegrationService: what the merge integration commands that need
// only the main database call, one service registered among the managed state
// objects and built on the open main database.
//
// The merge_integration folder: whether a run owns a session or its
// repositories (`durable_session_repository`); the live Git proofs of a
// receipt (`git_proofs`), the durable session and source absence checks
// (`source_absence`), the proofs of a proposed revision
// (`receipt_transition`) and the receipt command bodies
// (`receipt_commands`); the start-up ledger walk (`ledger_reconciliation`)
// and the start-up sweep (`startup_sweep`); what the repository guard
// compares (`integration_ownership`, `path_identity`), the guard itself
// (`repository_mutation_guard`), the capability of a supervised write
// (`integration_capability`) and its check (`supervised_capability_check`);
// the failure texts (`merge_integration_messages`), the branch names handed
// to git (`branch_arguments`) and the handover target check
// (`handover_target`); `store/` the ownership re-check and the quarantine.
//
// What the service keeps between calls: nothing but the database, so it
// needs no lock or strand of its own. Its verbs meet only in the database and
// in the worktree lifecycle lock, which the force release and the dismissal
// take first and hold until they return, on every path; the database lock is
// taken only inside the store calls, on the blocking pool. The reservation
// and the persisting of a receipt take that lock the same way; they also look
// at the live sessions, agents and hidden writers, the tables the session
// core hands out, which the caller passes in (`receipt_commands`).
//
// The force release and the dismissal run their store and Git work on the
// blocking pool; a job that does not complete answers "Merge integration
// task failed: ...". The load and the listing are blocking: their arms run
// them on the pool. Store failures answer their display text ("Database
// error: ...").

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "merge_integration/receipt_commands.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

class MergeIntegrationService {
 public:
  explicit MergeIntegrationService(storage::Database& database);
  MergeIntegrationService(const MergeIntegrationService&) = delete;
  MergeIntegrationService& operator=(const MergeIntegrationService&) = delete;

  // Reserves a new receipt once the switch is on, the branches are sound, no
  // hidden or terminal writer can write its checkouts and a recovery
  // receipt's claims are proven.
  boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> reserve_run(
      ReceiptSessionTables tables, storage::MergeIntegrationRun run, RepositoryWriterCheck writers);
  // Stores a proposed revision of a receipt once its proofs hold.
  boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> persist_run(
      ReceiptSessionTables tables, storage::MergeIntegrationRun run, std::int64_t expected_revision);
  // Ends a run whatever its state once the acknowledgement is exactly
  // "RELEASE"; a verified run's integration re-proven live decides completed
  // or cancelled.
  boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> force_release_run(
      std::string run_id, std::int64_t expected_revision, std::string acknowledgement);
  // Removes a terminal run's row.
  boost::asio::awaitable<Result<void, std::string>> dismiss_run(std::string run_id, std::int64_t expected_revision);

  // The stored record, or none. Blocking.
  Result<std::optional<storage::StoredMergeIntegrationRun>, std::string> load_run(const std::string& run_id);
  // The ledger's runs, oldest first; only active ones unless
  // `include_finished`. Blocking.
  Result<std::vector<storage::StoredMergeIntegrationRun>, std::string> list_runs(bool include_finished);

 private:
  storage::Database& database_;
};

}  // namespace qz::merge_integration
