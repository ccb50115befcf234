/*
 * Gathers and releases the locks a lifecycle command holds for one run, and carries out the run's
 * status change through the store. A caller enters first, which takes the lifecycle lock and the
 * fence handle, then adds the exclusive hold and the worktree lock itself when it needs them. The
 * status change takes none of these, so they have to be held already.
 */
#include "orchestration/surface/run_lifecycle_hold.hpp"

#include <utility>

#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/store/run_transition.hpp"
#include "orchestration/surface/blocking_store_call.hpp"

namespace qz::orchestration {

// Spelled out because members die in reverse order of declaration, which would release the guard
// before the exclusive hold.
RunLifecycleHold::~RunLifecycleHold() {
  worktree.reset();
  exclusive.reset();
  fence.reset();
  guard.reset();
}

Result<std::unique_ptr<RunLifecycleHold>, std::string> enter_run_lifecycle(RunLifecycleRegistry& lifecycle,
                                                                           std::string_view run_id) {
  QZ_TRY(RunLifecycleGuard guard, lifecycle.begin_transition(run_id));
  auto hold = std::make_unique<RunLifecycleHold>();
  hold->guard.emplace(std::move(guard));
  QZ_TRY(hold->fence, lifecycle.effect_fence(run_id));
  return hold;
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>> apply_run_transition(RunLifecycleContext& context,
                                                                                   std::string run_id,
                                                                                   OrchestrationRunStatus target,
                                                                                   std::optional<std::string> reason) {
  WriterMergesInFlight& merges = context.lifecycle.merges();
  auto body = [&merges, run_id = std::move(run_id), target, reason = std::move(reason)](storage::Database& db) {
    return transition_run(db, merges, run_id, target, reason);
  };
  auto changed = co_await store_call(context.database(), std::move(body));
  // A failed change leaves here, so neither the watchdog nor the interface hears of it.
  if (!changed.has_value()) co_return fail(std::move(changed).error());
  // Committed: the watchdog's next scan sees a run it may have to watch.
  if (target == OrchestrationRunStatus::kRunning || target == OrchestrationRunStatus::kRecovering) {
    context.lifecycle.budget_watch().wake();
  }
  emit_run_events_to_ui(context.app, changed->events);
  co_return std::move(changed->run);
}

}  // namespace qz::orchestration
