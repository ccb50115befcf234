#pragma once
// What a lifecycle command of one run holds, and the one status change they
// all make: the run's lifecycle lock, its effect fence (the handle, and the
// exclusive hold while taken) and, around a teardown's last proofs, the
// worktree lifecycle lock. Released in the reverse order of taking:
// worktree lock, hold, handle, then the lifecycle lock.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/surface/run_lifecycle_bodies.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration {

struct RunLifecycleHold {
  std::optional<EffectFence::Hold> exclusive;
  std::shared_ptr<EffectFence> fence;
  std::optional<RunLifecycleGuard> guard;
  std::optional<worktree::WorktreeLifecycleGuard> worktree;

  RunLifecycleHold() = default;
  RunLifecycleHold(const RunLifecycleHold&) = delete;
  RunLifecycleHold& operator=(const RunLifecycleHold&) = delete;
  ~RunLifecycleHold();
};

// The lifecycle lock (a busy run is refused at once), then the fence handle.
Result<std::unique_ptr<RunLifecycleHold>, std::string> enter_run_lifecycle(RunLifecycleRegistry& lifecycle,
                                                                           std::string_view run_id);

// The store's run transition on the blocking pool, its events emitted after
// the commit.
boost::asio::awaitable<Result<OrchestrationRun, std::string>> apply_run_transition(RunLifecycleContext& context,
                                                                                   std::string run_id,
                                                                                   OrchestrationRunStatus target,
                                                                                   std::optional<std::string> reason);

}  // namespace qz::orchestration
