/*
 * Moves a run from one status to another. Non-terminal changes take the run's hold and its
 * exclusive fence and make one store transition; a resume first completes the pending merges.
 * Terminal ones put the run into recovering, give up the fence while gates and agent sessions are
 * ended, take it again to prove that nothing durable is left open, and only then write the final
 * status and reconcile the accounting. A failure before that final write leaves the run
 * recovering, so that the same request can be made again.
 */
#include "orchestration/surface/run_lifecycle_bodies.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>
#include <utility>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "orchestration/gates/command_gate_services.hpp"
#include "orchestration/gates/run_gate_settlement.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/run_session_cancellation.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/budget_terminalization.hpp"
#include "orchestration/store/merge_intent_reads.hpp"
#include "orchestration/store/run_transition.hpp"
#include "orchestration/store/terminal_accounting.hpp"
#include "orchestration/store/terminal_resolution.hpp"
#include "orchestration/surface/blocking_store_call.hpp"
#include "orchestration/surface/managed_session_close_out.hpp"
#include "orchestration/surface/merge_command_bodies.hpp"
#include "orchestration/surface/run_lifecycle_hold.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration {

// Lends the core's database without sharing its ownership, so the core has to outlive the use. The
// merge recovery job below takes the shared pointer instead.
storage::Database& RunLifecycleContext::database() const { return *core.database(); }

namespace {

// Each pending intent is completed as its own reconciliation does; the
// first that cannot be keeps the run paused with that failure.
boost::asio::awaitable<Result<void, std::string>> reconcile_pending_merges(RunLifecycleContext& context,
                                                                           const std::string& run_id,
                                                                           const std::string& trimmed) {
  // The store is asked with the run id as received; the trimmed form serves the messages only.
  auto listing = [run_id](storage::Database& db) { return list_pending_merge_intents(db, run_id); };
  QZ_CO_TRY(std::vector<OrchestrationMergeOperation> intents,
            co_await store_call(context.database(), std::move(listing)));
  WriterMergesInFlight& merges = context.lifecycle.merges();
  for (const OrchestrationMergeOperation& intent : intents) {
    std::shared_ptr<storage::Database> database = context.core.database();
    auto job = [database, &merges, key = intent.operation_key]() {
      return reconcile_merge_intent(*database, merges, key);
    };
    auto joined = co_await rt::run_blocking(std::move(job));
    // The first failure ends the loop, whether the pool could not run the task or the merge itself
    // failed. Merges completed in earlier rounds stand, and the caller returns before it changes
    // the run's status.
    if (!joined.has_value()) {
      co_return fail(fmt::format("Run {} remains paused for merge recovery: {} ({})", trimmed,
                                 "The merge recovery task could not be completed", joined.error().display()));
    }
    if (!joined->has_value()) {
      const git::GitOpError& failure = joined->error();
      co_return fail(
          fmt::format("Run {} remains paused for merge recovery: {} ({})", trimmed, failure.message, failure.raw));
    }
    // Emitted in each round and not once at the end, so the events of completed merges reach the
    // interface even if a later intent fails.
    emit_run_events_to_ui(context.app, (*joined)->events);
  }
  co_return Result<void, std::string>{};
}

// Pause, resume and the non-terminal transition: one store change under the
// exclusive fence, the run id passed to the store as received.
boost::asio::awaitable<Result<OrchestrationRun, std::string>> plain_run_transition(RunLifecycleContext context,
                                                                                   std::string run_id,
                                                                                   OrchestrationRunStatus target,
                                                                                   std::optional<std::string> reason,
                                                                                   bool recover_merges_first) {
  // The hold comes first because it supplies the fence. As a local of the coroutine it keeps both
  // until the awaited transition is done.
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold, enter_run_lifecycle(context.lifecycle, run_id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());
  // The merges are completed under the same exclusive fence as the transition that follows, so
  // that the run is not queued again while one of its intents is still pending.
  if (recover_merges_first) {
    const std::string trimmed(trim_white_space(run_id));
    QZ_CO_TRY_VOID(co_await reconcile_pending_merges(context, run_id, trimmed));
  }
  co_return co_await apply_run_transition(context, std::move(run_id), target, std::move(reason));
}

}  // namespace

boost::asio::awaitable<Result<OrchestrationRun, std::string>> transition_run_body(
    RunLifecycleContext context, TransitionOrchestrationRunInput input) {
  // A terminal status must not go through the plain transition, which writes the status without
  // ending the run's gates and sessions.
  if (is_terminal_run_status(input.status)) {
    co_return co_await terminalize_run_with_owned_processes(context, std::move(input.run_id), input.status,
                                                            std::move(input.error));
  }
  co_return co_await plain_run_transition(context, std::move(input.run_id), input.status, std::move(input.error),
                                          false);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>> pause_run_body(RunLifecycleContext context,
                                                                             std::string run_id) {
  co_return co_await plain_run_transition(context, std::move(run_id), OrchestrationRunStatus::kPaused, std::nullopt,
                                          false);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>> resume_run_body(RunLifecycleContext context,
                                                                              std::string run_id) {
  // Resuming puts the run back in the queue and does not start it here. This is the one transition
  // that asks for merge recovery first.
  co_return co_await plain_run_transition(context, std::move(run_id), OrchestrationRunStatus::kQueued, std::nullopt,
                                          true);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>> cancel_run_body(RunLifecycleContext context,
                                                                              std::string run_id,
                                                                              std::optional<std::string> reason) {
  co_return co_await terminalize_run_with_owned_processes(context, std::move(run_id),
                                                          OrchestrationRunStatus::kCancelled, std::move(reason));
}

// An empty result means success; a text means failure and names what could not be ended. If both
// parts fail they are joined, as in "command gates: A; agent sessions: B".
boost::asio::awaitable<std::optional<std::string>> cancel_run_owned_processes(RunLifecycleContext context,
                                                                              std::string run_id) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A gate whose execution owner is gone is recovered on the way.
  auto services = application_command_gate_services(context.database(), context.core.worktree_lifecycle_gate(),
                                                    context.lifecycle, context.gates);
  // The pointer refers to a local of this coroutine, which stays alive across the await below.
  // When no services could be made, the settlement gets a null pointer.
  const CommandGateServices* recovery = services ? &*services : nullptr;
  // Both are ended together, and a failure of one does not spare the other.
  auto [gates, sessions] = co_await (settle_command_gates_for_run(context.gates, run_id, recovery) &&
                                     managed::cancel_run_managed_sessions(context.core, run_id));
  std::vector<std::string> failures;
  // The two outcomes read in opposite ways: the gates' result holds a value on success, while the
  // sessions' optional holds a value on failure.
  if (!gates.has_value()) failures.push_back("command gates: " + gates.error());
  if (sessions) failures.push_back("agent sessions: " + *sessions);
  if (failures.empty()) co_return std::nullopt;
  co_return fmt::format("{}", fmt::join(failures, "; "));
}

boost::asio::awaitable<Result<void, std::string>> reconcile_run_terminal_accounting(RunLifecycleContext context,
                                                                                    std::string run_id) {
  auto read = [run_id](storage::Database& db) { return get_orchestration_run_with_steps(db, run_id); };
  QZ_CO_TRY(OrchestrationRunWithSteps run, co_await store_call(context.database(), std::move(read)));
  // Only a plan whose schemaVersion is the integer 2 is reconciled. A missing key, another number
  // or the text "2" ends in success with nothing done, so callers need not look at the version
  // first.
  const json::Value* schema = run.run.plan.find("schemaVersion");
  if (schema == nullptr || !schema->is_i64() || schema->as_i64() != 2) co_return Result<void, std::string>{};
  auto reconcile = [run_id](storage::Database& db) { return reconcile_v2_terminal_accounting(db, run_id); };
  QZ_CO_TRY(ReconciledRunAccounting accounting, co_await store_call(context.database(), std::move(reconcile)));
  emit_run_events_to_ui(context.app, accounting.events);
  co_return Result<void, std::string>{};
}

namespace {

// What every terminal teardown does once the run's gates settled: the fence
// again, the worktree lifecycle lock, the proof that no durable effect of the
// run is still open, and only then the terminal status, unless the run
// already holds it.
boost::asio::awaitable<Result<OrchestrationRun, std::string>> end_run_after_teardown(
    RunLifecycleContext& context, RunLifecycleHold& hold, const std::string& id, OrchestrationRunStatus target,
    const std::optional<std::string>& reason, bool was_terminal) {
  // The caller must have reset the fence before. The new hold is awaited before emplace replaces
  // an old one, so a fence still held here would be waited for by its own holder.
  hold.exclusive.emplace(co_await hold.fence->hold_exclusive());
  auto worktree_lock = co_await worktree::acquire_worktree_lifecycle_lock(context.core.worktree_lifecycle_gate());
  if (!worktree_lock.has_value()) {
    co_return fail(fmt::format(
        "Run {} cannot prove terminal durable-zero state because the cross-process lifecycle fence is unavailable: {}",
        id, worktree_lock.error()));
  }
  // The lock moves into the caller's hold and so outlives this function: it still covers the
  // accounting that the callers do afterwards.
  hold.worktree.emplace(std::move(*worktree_lock));

  // The close-out comes before the proof below, so that sessions which can still be settled are
  // out of the way when open effects are looked for.
  InterruptedExecutionChecks checks = default_interrupted_execution_checks();
  auto closed_out = co_await close_out_run_managed_sessions(context.core, context.lifecycle, id, std::move(checks));
  if (!closed_out.has_value()) {
    co_return fail(
        fmt::format("Run {} cannot release its project lease because orphaned managed-session recovery failed: {}", id,
                    closed_out.error()));
  }
  emit_run_events_to_ui(context.app, *closed_out);

  // The check itself yields no value, so it is wrapped to give the store call one. The true
  // carries no meaning; only success or failure counts.
  auto prove = [id](storage::Database& db) -> Result<bool> {
    QZ_TRY_VOID(require_durable_zero_effects(db, id));
    return true;
  };
  if (auto proven = co_await store_call(context.database(), prove); !proven.has_value()) {
    co_return fail(fmt::format("Run {} cannot release its project lease because durable owned effects remain: {}", id,
                               proven.error()));
  }

  // The status is read afresh, because the fence was open while gates and sessions were ended and
  // the earlier reading may no longer hold.
  auto read = [id](storage::Database& db) { return get_orchestration_run_with_steps(db, id); };
  QZ_CO_TRY(OrchestrationRunWithSteps after, co_await store_call(context.database(), read));
  // A run that has meanwhile reached the wanted status is returned as it is, without a second
  // transition. If it ended in another one, say failed when cancelled was asked for, that ending
  // stands and the request fails.
  if (is_terminal_run_status(after.run.status)) {
    if (after.run.status != target) {
      co_return fail(fmt::format("Run {} became {} during cleanup, not {}", id, run_status_text(after.run.status),
                                 run_status_text(target)));
    }
    co_return std::move(after.run);
  }
  // The run was terminal when the teardown began and is not now. That contradiction is reported
  // and no status is written over it.
  if (was_terminal) co_return fail(fmt::format("Run {} lost its terminal state during idempotent cleanup", id));
  co_return co_await apply_run_transition(context, id, target, reason);
}

}  // namespace

boost::asio::awaitable<Result<OrchestrationRun, std::string>> terminalize_run_with_owned_processes(
    RunLifecycleContext context, std::string run_id, OrchestrationRunStatus target, std::optional<std::string> reason) {
  // Checked before the hold is taken, so a wrong target changes nothing.
  if (!is_terminal_run_status(target)) {
    co_return fail(std::string("Owned-process terminalization requires a terminal target"));
  }
  // Trimmed once and then used for the hold, the store and the messages alike, unlike the plain
  // transitions, which use the id as received.
  const std::string id(trim_white_space(run_id));
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold, enter_run_lifecycle(context.lifecycle, id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());

  auto read = [id](storage::Database& db) { return get_orchestration_run_with_steps(db, id); };
  QZ_CO_TRY(OrchestrationRunWithSteps before, co_await store_call(context.database(), read));
  const bool was_terminal = is_terminal_run_status(before.run.status);
  // A run that already has the requested terminal status goes through the teardown again, which
  // lets an ending that failed late be completed by repeating the request. A different terminal
  // status is refused.
  if (was_terminal && before.run.status != target) {
    co_return fail(
        fmt::format("Run {} is already {}, not {}", id, run_status_text(before.run.status), run_status_text(target)));
  }
  // A run already in recovering, for instance after an earlier teardown failed, skips this write,
  // and so does a terminal one, which must keep its status. Any other run is marked before the
  // first process is ended.
  if (!was_terminal && before.run.status != OrchestrationRunStatus::kRecovering) {
    QZ_CO_TRY_VOID(co_await apply_run_transition(context, id, OrchestrationRunStatus::kRecovering, reason));
  }

  // The gates' settlement takes this fence; the run keeps its lease in
  // `recovering` meanwhile.
  hold->exclusive.reset();
  // Only the exclusive fence has been given up; the hold on the run's lifecycle stays. A failure
  // returns before any final status is written.
  if (std::optional<std::string> failure = co_await cancel_run_owned_processes(context, id)) {
    co_return fail(
        fmt::format("Run {} remains recovering and retains its project lease because owned process cleanup failed: {}",
                    id, *failure));
  }
  QZ_CO_TRY(OrchestrationRun result, co_await end_run_after_teardown(context, *hold, id, target, reason, was_terminal));
  // The final status is already durable here, so an error does not mean that the run is still
  // open. Repeating the request with the same target finds the run terminal, goes through the
  // cleanup and tries the accounting again.
  if (auto accounted = co_await reconcile_run_terminal_accounting(context, id); !accounted.has_value()) {
    co_return fail(fmt::format("Run {} is durably {}, but native terminal accounting reconciliation failed: {}", id,
                               run_status_text(target), accounted.error()));
  }
  co_return result;
}

boost::asio::awaitable<Result<OrchestrationRunWithSteps, std::string>> terminalize_budget_body(
    RunLifecycleContext context, TerminalizeV2BudgetInput input) {
  const std::string id(trim_white_space(input.run_id));
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold, enter_run_lifecycle(context.lifecycle, id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());

  // The store receives the request as sent.
  WriterMergesInFlight& merges = context.lifecycle.merges();
  auto judge = [&merges, input](storage::Database& db) { return terminalize_v2_budget(db, merges, input); };
  QZ_CO_TRY(BudgetTerminalization judged, co_await store_call(context.database(), std::move(judge)));
  // Emitted before the outcome is looked at, so the events go out even when the status turns out
  // to be one that is refused below.
  emit_run_events_to_ui(context.app, judged.events);
  // Two outcomes are accepted. Failed means that the store has ended the run and no teardown is
  // needed; recovering means that processes still have to be ended. Any other status is an error,
  // since the teardown relies on the run being held in recovering.
  if (judged.detail.run.status == OrchestrationRunStatus::kFailed) co_return std::move(judged.detail);
  if (judged.detail.run.status != OrchestrationRunStatus::kRecovering) {
    co_return fail(fmt::format("Budget teardown for run {} did not retain the recovering lease", id));
  }

  // Given up for the same reason as in the general teardown: the settlement of the gates has to be
  // able to take this fence.
  hold->exclusive.reset();
  if (std::optional<std::string> failure = co_await cancel_run_owned_processes(context, id)) {
    co_return fail(fmt::format(
        "Run {} remains recovering and retains its project lease because budget cleanup failed: {}", id, *failure));
  }
  // The lease goes only once the same proofs as any other ending hold.
  QZ_CO_TRY_VOID(co_await end_run_after_teardown(context, *hold, id, OrchestrationRunStatus::kFailed,
                                                 judged.detail.run.error_message, false));
  // The run was recovering when the teardown began, hence the false passed above, and it is failed
  // by now. An error from here on concerns the accounting alone.
  if (auto accounted = co_await reconcile_run_terminal_accounting(context, id); !accounted.has_value()) {
    co_return fail(
        fmt::format("Run {} is durably failed by its budget, but native terminal accounting reconciliation failed: {}",
                    id, accounted.error()));
  }
  // The detail judged at the start still shows the run as recovering, so the run and its steps are
  // read again after teardown and accounting.
  auto read = [id](storage::Database& db) { return get_orchestration_run_with_steps(db, id); };
  co_return co_await store_call(context.database(), read);
}

}  // namespace qz::orchestration
