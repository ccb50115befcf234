/*
 * Turns the blocking fleet engine calls into coroutines. Each entry point moves its arguments into
 * a lambda and hands it to run_guarded, which awaits the lifecycle lock, sends guard and lambda
 * together to the blocking pool and awaits the result. An engine failure comes back with its own
 * text, while a failure of the pool task itself gets the command's label in front.
 */
#include "orchestration/fleet/fleet_operations.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration::fleet {
namespace fleet_operations_detail {

// Runs `operation` on the blocking pool holding the lifecycle guard, which
// the task owns and drops as soon as the operation returns.
template <class T, class Operation>
boost::asio::awaitable<Result<T, std::string>> run_guarded(const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate,
                                                           std::string_view task_label, Operation operation) {
  // A failure to take the lock returns here, before the operation reaches the pool.
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(lifecycle_gate));
  // The lambda's captures are const when it is called, so the guard sits behind a pointer where
  // the task can still empty it.
  auto held = std::make_shared<std::optional<worktree::WorktreeLifecycleGuard>>(std::move(guard));
  auto task = [held, operation = std::move(operation)]() -> Result<T, std::string> {
    auto outcome = operation();
    // The coroutine frame keeps its own reference to held, so without this reset the lock would
    // last until the frame is gone as well.
    held->reset();
    return outcome;
  };
  auto joined = co_await rt::run_blocking(std::move(task));
  // joined nests two results: the outer one says whether the pool ran the task, the inner one is
  // the operation's own outcome.
  if (!joined.has_value()) co_return fail(fmt::format("{}{}", task_label, joined.error().display()));
  co_return std::move(*joined);
}

}  // namespace fleet_operations_detail

boost::asio::awaitable<Result<FleetWorkspace, std::string>> create_fleet_integration_workspace(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string project_path, std::string expected_head) {
  // The lambda owns its strings because the blocking work can outlive this coroutine's frame.
  auto operation = [project = std::move(project_path), head = std::move(expected_head)] {
    return create_integration_workspace(project, head);
  };
  co_return co_await fleet_operations_detail::run_guarded<FleetWorkspace>(
      lifecycle_gate, "Fleet integration workspace task failed: ", std::move(operation));
}

boost::asio::awaitable<Result<WorkerMergeResult, std::string>> fleet_merge_branch_guarded(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, WorkerMergeRequest request) {
  auto operation = [request = std::move(request)] { return merge_worker_branch(request); };
  co_return co_await fleet_operations_detail::run_guarded<WorkerMergeResult>(
      lifecycle_gate, "Guarded Fleet merge task failed: ", std::move(operation));
}

boost::asio::awaitable<Result<StagedApplyResult, std::string>> fleet_apply_staged_head(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, StagedApplyRequest request) {
  auto operation = [request = std::move(request)] { return apply_staged_head(request); };
  co_return co_await fleet_operations_detail::run_guarded<StagedApplyResult>(
      lifecycle_gate, "Guarded Fleet apply task failed: ", std::move(operation));
}

boost::asio::awaitable<Result<void, std::string>> remove_fleet_integration_workspace(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string project_path, std::string branch,
    std::string expected_path, std::string expected_head) {
  auto operation = [project = std::move(project_path), branch = std::move(branch), path = std::move(expected_path),
                    head = std::move(expected_head)] {
    return remove_integration_workspace(project, branch, path, head, RemovalMode::kNormal);
  };
  co_return co_await fleet_operations_detail::run_guarded<void>(
      lifecycle_gate, "Fleet integration cleanup task failed: ", std::move(operation));
}

}  // namespace qz::orchestration::fleet
