#pragma once
// The asynchronous form of the worktree lifecycle lock: the process's
// lifecycle gate (an async mutex in AppState, one permit), then the lock
// file "worktree-lifecycle.lock" shared with every other instance and with
// the synchronous form (git/guards/worktree_lifecycle_lock.hpp). Opening the
// file and polling it every 25 ms run on the blocking pool, never on an
// Asio thread. Not re-entrant: a holder must not ask again.
//
//   QZ_CO_TRY(auto guard, co_await acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
//   ... change checkouts ...   // released when `guard` goes away

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "worktree/lock/lifecycle_lock_file.hpp"

namespace qz::worktree {

// The held lock. Dropping it lets go of the lock file first (lifecycle_lock_file.hpp)
// and then releases the gate. It can move between tasks and threads.
class WorktreeLifecycleGuard {
 public:
  WorktreeLifecycleGuard(std::shared_ptr<sync::AsyncMutex> gate, sync::AsyncMutex::Guard held, LifecycleLockFile file)
      : gate_(std::move(gate)), held_(std::move(held)), file_(std::move(file)) {}
  WorktreeLifecycleGuard(WorktreeLifecycleGuard&&) noexcept = default;
  WorktreeLifecycleGuard& operator=(WorktreeLifecycleGuard&&) = delete;

 private:
  // Destroyed last to first: the file is let go before the gate is released.
  std::shared_ptr<sync::AsyncMutex> gate_;
  sync::AsyncMutex::Guard held_;
  LifecycleLockFile file_;
};

// The blocking step: makes the lock folder private (0700, ours), then opens
// and locks the file; "Could not lock worktree lifecycle: {error}". The
// default one reuses the process's kept descriptor when it is idle.
using LifecycleLockOpener = std::function<Result<LifecycleLockFile, std::string>()>;
[[nodiscard]] LifecycleLockOpener default_lifecycle_lock_opener();

// The process's one lifecycle gate. Start-up hands it to AppState, so that
// holders that reach AppState and holders that do not (the repository
// mutation guard) queue on the same gate.
[[nodiscard]] std::shared_ptr<sync::AsyncMutex> process_worktree_lifecycle_gate();

// Fails with "Could not lock worktree lifecycle: {error}" or, when the
// blocking task itself failed, "Worktree lifecycle lock task failed:
// {failure}"; the gate is free again in both cases.
boost::asio::awaitable<Result<WorktreeLifecycleGuard, std::string>> acquire_worktree_lifecycle_lock(
    std::shared_ptr<sync::AsyncMutex> gate);
boost::asio::awaitable<Result<WorktreeLifecycleGuard, std::string>> acquire_worktree_lifecycle_lock(
    std::shared_ptr<sync::AsyncMutex> gate, LifecycleLockOpener opener);

// For a task already on the blocking pool: the lock when the gate is free at
// this moment (the gate taken, then `opener` run on this thread), nullopt
// when another holder has the gate (nothing taken; wait with
// acquire_worktree_lifecycle_lock). A failed open fails as there, with the
// gate free again.
std::optional<Result<WorktreeLifecycleGuard, std::string>> try_worktree_lifecycle_lock_blocking(
    std::shared_ptr<sync::AsyncMutex> gate, const LifecycleLockOpener& opener);

}  // namespace qz::worktree
