#pragma once
// The bodies of the merge integration receipt commands. Each takes the
// worktree lifecycle lock first and holds it until it returns, on every
// path, so that receipts, guarded writers and the start-up reconciliation
// see one unchanging state of the guarded worktrees; the database lock is
// taken only inside the store calls, on the blocking pool. Failures are the
// texts the interface shows ("Database error: ..." for store failures).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "merge_integration/source_absence.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::agents {
class HiddenRepositoryWriters;
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// Whether anything outside the sessions (an integrated terminal) can still
// write the run's repository: the caller supplies it, since that subsystem
// sits above this one. Success or the refusal text.
using RepositoryWriterCheck = std::function<boost::asio::awaitable<Result<void, std::string>>(
    std::string session_id, std::vector<std::string> checkout_paths)>;

// What the reservation and the persisting of a receipt read of the session
// core: the tables it hands out by their type, the very ones it holds.
struct ReceiptSessionTables {
  agents::LiveSessions& live_sessions;
  agents::LiveAgents& live_agents;
  agents::HiddenRepositoryWriters& hidden_writers;
};

// "MERGE_INTEGRATION_DISABLED" when the switch is off, "Couldn't read the
// supervised Git integration switch: {error}" when it cannot be read; the
// branch names; the lock; the hidden-writer admission; the writer check; a
// recovery receipt's proofs ("A new authoritative receipt cannot begin in a
// renderer-authored terminal state.", "The recovered receipt claims branch
// deletion, but the exact source ref still exists."); the store.
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> reserve_merge_integration_run(
    storage::Database& database, ReceiptSessionTables tables, storage::MergeIntegrationRun run,
    RepositoryWriterCheck writers,
    ProcessAbsenceProbe probe = process_absence_probe);

// "Couldn't load the authoritative receipt transition: {error}", "Merge
// integration run not found: {id}", an exact replay stored unchanged, "Merge
// integration run {id} revision compare-and-swap failed: expected {e},
// found {s}" (no "Database error: " prefix), the branch names, the proofs
// ("MERGE_INTEGRATION_TERMINAL_LIVE_PROOF_REJECTED: " + reason for a
// completion), the store.
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> persist_merge_integration_run(
    storage::Database& database, ReceiptSessionTables tables, storage::MergeIntegrationRun run,
    std::int64_t expected_revision,
    ProcessAbsenceProbe probe = process_absence_probe);

// `Force release requires the explicit "RELEASE" acknowledgement.` unless
// exactly "RELEASE"; "Couldn't load the receipt for force release: {error}",
// "Merge integration run not found: {id}"; a verified run's integration
// re-proven live decides completed or cancelled; the store.
boost::asio::awaitable<Result<storage::StoredMergeIntegrationRun, std::string>> force_release_merge_integration_run(
    storage::Database& database, std::string run_id, std::int64_t expected_revision, std::string acknowledgement);

// Removes a terminal run's row; the store's texts.
boost::asio::awaitable<Result<void, std::string>> dismiss_merge_integration_run(storage::Database& database,
                                                                                std::string run_id,
                                                                                std::int64_t expected_revision);

// The stored record, or none. Blocking.
Result<std::optional<storage::StoredMergeIntegrationRun>, std::string> load_merge_integration_run(
    storage::Database& database, const std::string& run_id);

// The ledger's runs, oldest first; only active ones unless
// `include_finished`. Blocking.
Result<std::vector<storage::StoredMergeIntegrationRun>, std::string> list_merge_integration_runs(
    storage::Database& database, bool include_finished);

}  // namespace qz::merge_integration
