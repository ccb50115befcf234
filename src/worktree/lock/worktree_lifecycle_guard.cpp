/*
 * Takes the worktree lifecycle lock in two steps, the in-process gate first and the lock file
 * second, and returns both as one guard. The asynchronous path suspends until the gate is free and
 * then runs the opener on the blocking pool. The try path does everything on the calling thread
 * and gives up at once when the gate is taken.
 */
#include "worktree/lock/worktree_lifecycle_guard.hpp"

#include <fmt/core.h>

#include "core/runtime/blocking_pool.hpp"

namespace qz::worktree {

std::shared_ptr<sync::AsyncMutex> process_worktree_lifecycle_gate() {
  static auto* gate = new std::shared_ptr<sync::AsyncMutex>(std::make_shared<sync::AsyncMutex>());  // never destroyed
  return *gate;
}

LifecycleLockOpener default_lifecycle_lock_opener() {
  return [] { return lock_lifecycle_lock_file(); };
}

// Plain functions, not coroutines: the gate and the opener are built here and
// moved into the coroutine's frame.
boost::asio::awaitable<Result<WorktreeLifecycleGuard, std::string>> acquire_worktree_lifecycle_lock(
    std::shared_ptr<sync::AsyncMutex> gate) {
  return acquire_worktree_lifecycle_lock(std::move(gate), default_lifecycle_lock_opener());
}

boost::asio::awaitable<Result<WorktreeLifecycleGuard, std::string>> acquire_worktree_lifecycle_lock(
    std::shared_ptr<sync::AsyncMutex> gate, LifecycleLockOpener opener) {
  auto held = co_await gate->lock();
  // The gate travels into the blocking task, so a failed or panicking open
  // releases it there.
  auto open = [gate, held = std::make_shared<sync::AsyncMutex::Guard>(std::move(held)),
               opener = std::move(opener)]() mutable -> Result<WorktreeLifecycleGuard, std::string> {
    // A local owner frees the gate as soon as a failed opener returns early, without waiting for
    // the closure to be destroyed.
    auto taken = std::move(*held);
    QZ_TRY(auto file, opener());
    return WorktreeLifecycleGuard(std::move(gate), std::move(taken), std::move(file));
  };
  // Only a failure of the blocking task is reworded here; an opener's error sits in the inner
  // result and passes through unchanged.
  auto outcome = co_await rt::run_blocking(std::move(open));
  if (!outcome) co_return fail(fmt::format("Worktree lifecycle lock task failed: {}", outcome.error().display()));
  co_return std::move(*outcome);
}

std::optional<Result<WorktreeLifecycleGuard, std::string>> try_worktree_lifecycle_lock_blocking(
    std::shared_ptr<sync::AsyncMutex> gate, const LifecycleLockOpener& opener) {
  auto held = gate->try_lock();
  if (!held) return std::nullopt;
  // If the opener fails, `held` still owns the gate and frees it on return.
  auto file = opener();
  if (!file) return Result<WorktreeLifecycleGuard, std::string>(fail(std::move(file).error()));
  return WorktreeLifecycleGuard(std::move(gate), std::move(*held), std::move(*file));
}

}  // namespace qz::worktree
