#pragma once
// The fleet commands' bodies: each takes the worktree lifecycle lock (the
// process's gate, then the lock file shared with other instances, waiting
// while either is held), then runs its engine operation on the blocking
// pool. The guard moves into the blocking task and is released when the
// operation returns, not when the awaiting caller goes away, so fleet
// operations never overlap each other or any other worktree creation or
// removal. `lifecycle_gate` is the process's worktree lifecycle gate, the one
// the session core holds.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/result.hpp"
#include "orchestration/fleet/integration_workspace.hpp"
#include "orchestration/fleet/staged_merge.hpp"

namespace qz::sync {
class AsyncMutex;
}

namespace qz::orchestration::fleet {

boost::asio::awaitable<Result<FleetWorkspace, std::string>> create_fleet_integration_workspace(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string project_path, std::string expected_head);

boost::asio::awaitable<Result<WorkerMergeResult, std::string>> fleet_merge_branch_guarded(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, WorkerMergeRequest request);

boost::asio::awaitable<Result<StagedApplyResult, std::string>> fleet_apply_staged_head(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, StagedApplyRequest request);

// Normal mode: a workspace with uncommitted work is refused.
boost::asio::awaitable<Result<void, std::string>> remove_fleet_integration_workspace(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string project_path, std::string branch,
    std::string expected_path, std::string expected_head);

}  // namespace qz::orchestration::fleet
