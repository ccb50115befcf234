/*
 * Runs a checkpoint restore for a coroutine caller by taking the lifecycle lock first and then
 * handing the blocking work, lock included, to the pool.
 */
#include "worktree/checkpoint/studio_restore_turn.hpp"

#include <memory>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "worktree/checkpoint/checkpoint_restore.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::worktree {

boost::asio::awaitable<Result<StudioRestoreResult, StudioRestoreError>> studio_restore_turn(
    std::shared_ptr<sync::AsyncMutex> lifecycle_gate, std::string worktree_path, std::string target_sha) {
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(std::move(lifecycle_gate));
  if (!lock.has_value()) co_return fail(studio_restore_git_failed("reserve this workspace", std::move(lock.error())));
  // The task owns the lock: it is released when the restore ends, even when
  // this coroutine is abandoned while it waits.
  auto restore = [held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock)),
                  worktree_path = std::move(worktree_path), target_sha = std::move(target_sha)]() mutable {
    // Moving the guard into a local ties its release to the end of this call, once the result is
    // built, rather than to the lifetime of the closure.
    auto released = std::move(held);
    return restore_to_checkpoint(worktree_path, target_sha);
  };
  auto restored = co_await rt::run_blocking(std::move(restore));
  // Only a failure of the pool task itself is handled here; the restore's own refusals sit in the
  // inner result and pass through unchanged.
  if (!restored.has_value()) co_return fail(studio_restore_git_failed("finish going back", restored.error().display()));
  co_return std::move(*restored);
}

}  // namespace qz::worktree
