#pragma once
// The guard every writer of project files and worktrees takes: the worktree
// lifecycle lock (the process's gate, then the lock file shared with other
// instances; waited for without a time limit), then a check that no active
// supervised merge-integration run owns one of the given repositories or
// worktrees: such a run holds a persistent receipt over its checkouts, and a
// write under it would break the integration it supervises.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"

namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// Held while alive; released when the last copy is dropped.
using RepositoryMutationGuard = std::shared_ptr<void>;

// Takes the worktree lifecycle lock alone; "Could not lock worktree
// lifecycle: {error}" or "Worktree lifecycle lock task failed: {failure}".
boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> take_worktree_lifecycle_lock();

// With supervised Git integration switched off every path passes; switched
// on, or when the switch cannot be read, refuses when an active run owns
// `checkout_path` (integration_owns_path: its project until the integration
// is verified, its source worktree; an undecodable row both):
// "Supervised Git integration <run> owns this repository/worktree. Continue
// or safely cancel its persistent receipt before running another repository
// write." A failure to list the runs refuses too: "Couldn't inspect
// supervised integration ownership: <cause>". Blocking (database, path
// resolution); the caller holds the worktree lifecycle lock.
Result<void, std::string> guard_repository_mutation(storage::Database& database, const std::string& checkout_path,
                                                    const std::optional<std::string>& canonical_path = std::nullopt);

// The failure record of a write the guard refused: branchMismatch, "The
// supervised integration receipt no longer authorizes {operation}. Nothing
// was changed.", the refusal text whole as raw, no files. `operation` names
// the write ("the Team checkpoint").
[[nodiscard]] git::GitOpError receipt_no_longer_authorizes(std::string refusal, std::string_view operation);

// With supervised Git integration switched off every session passes;
// switched on, or when the switch cannot be read, refuses when an active run
// owns the session: "Supervised Git integration <run> owns this session.
// Continue or safely cancel its persistent receipt before changing the
// session." A failure to read the runs refuses too: "Couldn't inspect
// supervised integration ownership: <cause>". Blocking (database).
Result<void, std::string> guard_session_mutation(storage::Database& database, const std::string& session_id);

// The two verdicts above on runs read beforehand (in the caller's own
// transaction): the same refusals, a failed read refusing as there, and with
// the switch off both pass whatever was read.
Result<void, std::string> refuse_owned_repository(
    const Result<std::vector<storage::ActiveMergeIntegrationEntry>>& runs, const std::string& checkout_path,
    const std::optional<std::string>& canonical_path = std::nullopt);
Result<void, std::string> refuse_owned_session(const Result<std::optional<std::string>>& run,
                                               const std::string& session_id);

// The lock, then guard_repository_mutation for every non-blank path; the
// first refusal releases the lock and is the error. Without a database
// (no shared state yet) there are no recorded runs to ask.
boost::asio::awaitable<Result<RepositoryMutationGuard, std::string>> await_repository_mutation_guard(
    storage::Database* database, std::vector<std::string> repository_paths);

}  // namespace qz::merge_integration
