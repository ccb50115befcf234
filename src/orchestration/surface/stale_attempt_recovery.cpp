/*
 * Brings a version 2 run with stale step attempts to a settled state, or leaves it `recovering`
 * with a message that says what stopped it. The run is parked first, then its gates and sessions
 * are ended, and only then are the attempts that still look active resolved as failed. Terminal
 * proofs are applied both before and after the processes end. The lifecycle lock is held
 * throughout, while the exclusive fence is given back once in the middle. Calling again after a
 * failure repeats the steps from the parked state.
 */
#include "orchestration/surface/stale_attempt_recovery.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/white_space.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/store/terminal_resolution.hpp"
#include "orchestration/surface/blocking_store_call.hpp"
#include "orchestration/surface/managed_session_close_out.hpp"
#include "orchestration/surface/run_lifecycle_hold.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

// Searched for inside the store's error text, so the two wordings must stay in step; otherwise
// such an attempt would abort the recovery instead of being listed.
constexpr std::string_view kProofUnavailable = "V2 terminal proof unavailable";

bool is_frozen_v2(const OrchestrationRun& run) {
  const json::Value* schema = run.plan.find("schemaVersion");
  return schema != nullptr && !schema->is_double() && schema->as_u64() == 2u;
}

// Every available terminal proof applied, its events emitted after the
// commits; the fence must be held exclusively.
boost::asio::awaitable<Result<void, std::string>> apply_execution_proofs(RunLifecycleContext& context,
                                                                         const std::string& id) {
  WriterMergesInFlight& merges = context.lifecycle.merges();
  auto reconcile = [&merges, id](storage::Database& db) { return reconcile_execution_proofs(db, merges, id); };
  QZ_CO_TRY(ReconciledProofs applied, co_await store_call(context.database(), std::move(reconcile)));
  emit_run_events_to_ui(context.app, applied.events);
  co_return Result<void, std::string>{};
}

// The latest attempt of every node whose status is active.
std::vector<OrchestrationStepAttempt> active_latest_attempts(const OrchestrationRunWithSteps& run) {
  std::map<std::string, const OrchestrationStepAttempt*, std::less<>> latest;
  for (const OrchestrationStepAttempt& step : run.steps) {
    auto& slot = latest[step.node_id];
    // Attempts may come in any order. With attempts 1 (active) and 2 (finished) of one node, slot
    // 2 wins and the node is left out, although attempt 1 still reads as active.
    if (slot == nullptr || step.attempt > slot->attempt) slot = &step;
  }
  std::vector<OrchestrationStepAttempt> active;
  // The map is sorted by node id, so attempts are resolved, and named in the final message, in
  // that order.
  for (const auto& [node, step] : latest) {
    if (is_active_step_status(step->status)) active.push_back(*step);
  }
  return active;
}

}  // namespace

boost::asio::awaitable<Result<OrchestrationRunWithSteps, std::string>> recover_stale_attempts_body(
    RunLifecycleContext context, std::string run_id) {
  const std::string id(trim_white_space(run_id));
  if (id.empty()) co_return fail(std::string("runId must not be empty"));
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold, enter_run_lifecycle(context.lifecycle, id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());

  // Used for three reads of the run; it owns its copy of the id and is passed without being moved
  // from.
  auto read = [id](storage::Database& db) { return get_orchestration_run_with_steps(db, id); };
  QZ_CO_TRY(OrchestrationRunWithSteps before, co_await store_call(context.database(), read));
  if (!is_frozen_v2(before.run)) co_return fail(std::string("Backend stale-attempt recovery requires a frozen V2 run"));
  if (is_terminal_run_status(before.run.status)) co_return before;
  // A run parked by an earlier call skips the transition and goes straight on to the proofs.
  if (before.run.status != OrchestrationRunStatus::kRecovering) {
    QZ_CO_TRY_VOID(co_await apply_run_transition(context, id, OrchestrationRunStatus::kRecovering, std::nullopt));
  }
  QZ_CO_TRY_VOID(co_await apply_execution_proofs(context, id));

  // Ending the gates and sessions takes this fence.
  hold->exclusive.reset();
  if (std::optional<std::string> failure = co_await cancel_run_owned_processes(context, id)) {
    co_return fail(
        fmt::format("Run {} remains durably recovering because owned process cleanup failed: {}", id, *failure));
  }
  // The fence was free while the processes ended, so it is taken again and the proofs are applied
  // a second time, to pick up what that settlement made available.
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());
  QZ_CO_TRY_VOID(co_await apply_execution_proofs(context, id));

  // Taken after the fence and only around the session close-out; it is given back before the
  // attempts are resolved.
  auto worktree_lock = co_await worktree::acquire_worktree_lifecycle_lock(context.core.worktree_lifecycle_gate());
  if (!worktree_lock.has_value()) {
    co_return fail(fmt::format(
        "Run {} remains durably recovering because the cross-process lifecycle fence could not be acquired: {}", id,
        worktree_lock.error()));
  }
  hold->worktree.emplace(std::move(*worktree_lock));
  InterruptedExecutionChecks checks = default_interrupted_execution_checks();
  auto closed_out = co_await close_out_run_managed_sessions(context.core, context.lifecycle, id, std::move(checks));
  if (!closed_out.has_value()) {
    co_return fail(fmt::format("Run {} remains durably recovering because managed session settlement failed: {}", id,
                               closed_out.error()));
  }
  emit_run_events_to_ui(context.app, *closed_out);
  hold->worktree.reset();

  // Read afresh because `before` predates the proofs and the close-out, which may have finished
  // some attempts.
  QZ_CO_TRY(const OrchestrationRunWithSteps parked, co_await store_call(context.database(), read));
  std::vector<std::string> unavailable;
  WriterMergesInFlight& merges = context.lifecycle.merges();
  for (const OrchestrationStepAttempt& stale : active_latest_attempts(parked)) {
    // The attempt is captured by copy, so the call on the blocking pool does not depend on the
    // loop's variable.
    auto resolve = [&merges, id, stale](storage::Database& db) {
      return resolve_v2_step_terminal(db, merges,
                                      {.run_id = id,
                                       .step_id = stale.node_id,
                                       .attempt = stale.attempt,
                                       .target = OrchestrationStepStatus::kFailed,
                                       .allow_pre_dispatch = true,
                                       .recovery = true});
    };
    auto resolved = co_await store_call(context.database(), std::move(resolve));
    if (resolved.has_value()) {
      emit_run_events_to_ui(context.app, resolved->events);
    } else if (resolved.error().find(kProofUnavailable) != std::string::npos) {
      // Noted and passed over, so one node without proof does not keep the others from being
      // resolved. Any other error ends the call at once.
      unavailable.push_back(fmt::format("{} attempt {}", stale.node_id, stale.attempt));
    } else {
      co_return fail(std::move(resolved).error());
    }
  }

  // Runs even when some attempts stayed unresolved, so the accounting is not held up by them; the
  // failure is reported afterwards.
  QZ_CO_TRY_VOID(co_await reconcile_run_terminal_accounting(context, id));
  // With node "build" at attempt 2 and "test" at attempt 1, the message names "build attempt 2,
  // test attempt 1".
  if (!unavailable.empty()) {
    co_return fail(fmt::format(
        "Run {} remains recovering: native terminal usage is unavailable for {}. Automatic retry is unsafe.", id,
        fmt::join(unavailable, ", ")));
  }
  co_return co_await store_call(context.database(), read);
}

}  // namespace qz::orchestration
