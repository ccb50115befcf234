#include "orchestration/surface/run_lifecycle_bodies.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "orchestration/gates/run_gate_settlement.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_run_status.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/run_event_emit.hpp"
#include "orchestration/store/merge_intent_reads.hpp"
#include "orchestration/store/run_transition.hpp"
#include "orchestration/store/run_with_steps.hpp"
#include "orchestration/store/terminal_accounting.hpp"
#include "orchestration/store/terminal_resolution.hpp"
#include "orchestration/store/writer_merge_saga.hpp"
#include "storage/database.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

// g++ 12 misreports the coroutine frames' sized delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::orchestration {
namespace {

// A store call on the blocking pool, its error as the interface's message.
template <class Body>
auto on_store(agents::AppState &state, Body body)
    -> boost::asio::awaitable<Result<
        typename std::invoke_result_t<Body &, storage::Database &>::value_type,
        std::string>> {
  std::shared_ptr<storage::Database> database = state.database;
  if (database == nullptr)
    co_return fail(
        std::string("Database error: the main database is not open"));
  auto job = [database, body = std::move(body)]() mutable {
    return body(*database);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value())
    co_return fail("The database task could not be completed: " +
                   joined.error().display());
  if (!joined->has_value())
    co_return fail(joined->error().display());
  co_return std::move(**joined);
}

// The lifecycle lock and the fence of one run, released in the reverse
// order of taking: hold, handle, then the lock.
struct RunLifecycleHold {
  std::optional<EffectFence::Hold> exclusive;
  std::shared_ptr<EffectFence> fence;
  std::optional<RunLifecycleGuard> guard;

  ~RunLifecycleHold() {
    exclusive.reset();
    fence.reset();
    guard.reset();
  }
};

Result<std::unique_ptr<RunLifecycleHold>, std::string>
enter_run_lifecycle(RunLifecycleRegistry &lifecycle, std::string_view run_id) {
  QZ_TRY(RunLifecycleGuard guard, lifecycle.begin_transition(run_id));
  auto hold = std::make_unique<RunLifecycleHold>();
  hold->guard.emplace(std::move(guard));
  QZ_TRY(hold->fence, lifecycle.effect_fence(run_id));
  return hold;
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
apply_run_transition(RunLifecycleContext &context, std::string run_id,
                     OrchestrationRunStatus target,
                     std::optional<std::string> reason) {
  WriterMergesInFlight &merges = context.lifecycle.merges();
  auto body = [&merges, run_id = std::move(run_id), target,
               reason = std::move(reason)](storage::Database &db) {
    return transition_run(db, merges, run_id, target, reason);
  };
  auto changed = co_await on_store(context.state, std::move(body));
  if (!changed.has_value())
    co_return fail(std::move(changed).error());
  emit_run_events_to_ui(context.app, changed->events);
  co_return std::move(changed->run);
}

// A pending intent is finished or read back by replaying its merge: the
// saga finds the intent and records the interrupted merge's outcome.
boost::asio::awaitable<Result<void, std::string>>
reconcile_pending_merges(RunLifecycleContext &context,
                         const std::string &run_id,
                         const std::string &trimmed) {
  auto listing = [run_id](storage::Database &db) {
    return list_pending_merge_intents(db, run_id);
  };
  QZ_CO_TRY(std::vector<OrchestrationMergeOperation> intents,
            co_await on_store(context.state, std::move(listing)));
  WriterMergesInFlight &merges = context.lifecycle.merges();
  for (const OrchestrationMergeOperation &intent : intents) {
    WriterMergeRequest request{.run_id = intent.run_id,
                               .step_id = intent.step_id,
                               .attempt = intent.attempt,
                               .branch = intent.source_branch,
                               .expected_target = intent.target_branch,
                               .expected_source_sha = intent.source_sha,
                               .expected_target_sha = intent.target_sha,
                               .completion = std::nullopt,
                               .completion_from_attestation = false};
    std::shared_ptr<storage::Database> database = context.state.database;
    if (database == nullptr)
      co_return fail(
          std::string("Database error: the main database is not open"));
    auto job = [database, &merges, request]() {
      return run_writer_merge_saga(*database, merges, request);
    };
    auto joined = co_await rt::run_blocking(std::move(job));
    if (!joined.has_value()) {
      co_return fail(
          fmt::format("Run {} remains paused for merge recovery: {} ({})",
                      trimmed, "The merge recovery task could not be completed",
                      joined.error().display()));
    }
    if (!joined->has_value()) {
      const auto &failure = joined->error();
      if (const auto *git_failure = std::get_if<git::GitOpError>(&failure)) {
        co_return fail(
            fmt::format("Run {} remains paused for merge recovery: {} ({})",
                        trimmed, git_failure->message, git_failure->raw));
      }
      const std::string text = std::get<AppError>(failure).display();
      co_return fail(
          fmt::format("Run {} remains paused for merge recovery: {} ({})",
                      trimmed, text, text));
    }
    emit_run_events_to_ui(context.app, (*joined)->events);
  }
  co_return Result<void, std::string>{};
}

// Pause, resume and the non-terminal transition: one store change under the
// exclusive fence, the run id passed to the store as received.
boost::asio::awaitable<Result<OrchestrationRun, std::string>>
plain_run_transition(RunLifecycleContext context, std::string run_id,
                     OrchestrationRunStatus target,
                     std::optional<std::string> reason,
                     bool recover_merges_first) {
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold,
            enter_run_lifecycle(context.lifecycle, run_id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());
  if (recover_merges_first) {
    const std::string trimmed(trim_white_space(run_id));
    QZ_CO_TRY_VOID(co_await reconcile_pending_merges(context, run_id, trimmed));
  }
  co_return co_await apply_run_transition(context, std::move(run_id), target,
                                          std::move(reason));
}

} // namespace

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
transition_run_body(RunLifecycleContext context,
                    TransitionOrchestrationRunInput input) {
  if (is_terminal_run_status(input.status)) {
    co_return co_await terminalize_run_with_owned_processes(
        context, std::move(input.run_id), input.status, std::move(input.error));
  }
  co_return co_await plain_run_transition(context, std::move(input.run_id),
                                          input.status, std::move(input.error),
                                          false);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
pause_run_body(RunLifecycleContext context, std::string run_id) {
  co_return co_await plain_run_transition(context, std::move(run_id),
                                          OrchestrationRunStatus::kPaused,
                                          std::nullopt, false);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
resume_run_body(RunLifecycleContext context, std::string run_id) {
  co_return co_await plain_run_transition(context, std::move(run_id),
                                          OrchestrationRunStatus::kQueued,
                                          std::nullopt, true);
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
cancel_run_body(RunLifecycleContext context, std::string run_id,
                std::optional<std::string> reason) {
  co_return co_await terminalize_run_with_owned_processes(
      context, std::move(run_id), OrchestrationRunStatus::kCancelled,
      std::move(reason));
}

boost::asio::awaitable<std::optional<std::string>>
cancel_run_owned_processes(RunLifecycleContext context, std::string run_id) {
  auto settled =
      co_await settle_command_gates_for_run(context.gates, std::move(run_id));
  if (!settled.has_value())
    co_return "command gates: " + settled.error();
  co_return std::nullopt;
}

boost::asio::awaitable<Result<void, std::string>>
reconcile_run_terminal_accounting(RunLifecycleContext context,
                                  std::string run_id) {
  auto read = [run_id](storage::Database &db) {
    return get_orchestration_run_with_steps(db, run_id);
  };
  QZ_CO_TRY(OrchestrationRunWithSteps run,
            co_await on_store(context.state, std::move(read)));
  const json::Value *schema = run.run.plan.find("schemaVersion");
  if (schema == nullptr || !schema->is_i64() || schema->as_i64() != 2)
    co_return Result<void, std::string>{};
  auto reconcile = [run_id](storage::Database &db) {
    return reconcile_v2_terminal_accounting(db, run_id);
  };
  QZ_CO_TRY(ReconciledRunAccounting accounting,
            co_await on_store(context.state, std::move(reconcile)));
  emit_run_events_to_ui(context.app, accounting.events);
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<OrchestrationRun, std::string>>
terminalize_run_with_owned_processes(RunLifecycleContext context,
                                     std::string run_id,
                                     OrchestrationRunStatus target,
                                     std::optional<std::string> reason) {
  if (!is_terminal_run_status(target)) {
    co_return fail(std::string(
        "Owned-process terminalization requires a terminal target"));
  }
  const std::string id(trim_white_space(run_id));
  const std::string_view target_text = run_status_text(target);
  QZ_CO_TRY(std::unique_ptr<RunLifecycleHold> hold,
            enter_run_lifecycle(context.lifecycle, id));
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());

  auto read = [id](storage::Database &db) {
    return get_orchestration_run_with_steps(db, id);
  };
  QZ_CO_TRY(OrchestrationRunWithSteps before,
            co_await on_store(context.state, read));
  const bool was_terminal = is_terminal_run_status(before.run.status);
  if (was_terminal && before.run.status != target) {
    co_return fail(fmt::format("Run {} is already {}, not {}", id,
                               run_status_text(before.run.status),
                               target_text));
  }
  if (!was_terminal &&
      before.run.status != OrchestrationRunStatus::kRecovering) {
    QZ_CO_TRY_VOID(co_await apply_run_transition(
        context, id, OrchestrationRunStatus::kRecovering, reason));
  }

  // The gates' settlement takes this fence; the run keeps its lease in
  // `recovering` meanwhile.
  hold->exclusive.reset();
  if (std::optional<std::string> failure =
          co_await cancel_run_owned_processes(context, id)) {
    co_return fail(
        fmt::format("Run {} remains recovering and retains its project lease "
                    "because owned process cleanup failed: {}",
                    id, *failure));
  }
  hold->exclusive.emplace(co_await hold->fence->hold_exclusive());

  auto worktree_lock =
      co_await worktree::acquire_worktree_lifecycle_lock(context.state);
  if (!worktree_lock.has_value()) {
    co_return fail(
        fmt::format("Run {} cannot prove terminal durable-zero state because "
                    "the cross-process lifecycle fence is unavailable: {}",
                    id, worktree_lock.error()));
  }
  // Released before the fence, whatever way this call ends.
  std::optional<worktree::WorktreeLifecycleGuard> worktree_guard(
      std::move(*worktree_lock));
  struct ReleaseFirst {
    std::optional<worktree::WorktreeLifecycleGuard> &guard;
    ~ReleaseFirst() { guard.reset(); }
  } release_first{worktree_guard};

  auto prove = [id](storage::Database &db) -> Result<bool> {
    QZ_TRY_VOID(require_durable_zero_effects(db, id));
    return true;
  };
  if (auto proven = co_await on_store(context.state, prove);
      !proven.has_value()) {
    co_return fail(fmt::format("Run {} cannot release its project lease "
                               "because durable owned effects remain: {}",
                               id, proven.error()));
  }

  QZ_CO_TRY(OrchestrationRunWithSteps after,
            co_await on_store(context.state, read));
  OrchestrationRun result = std::move(after.run);
  if (!is_terminal_run_status(result.status)) {
    if (was_terminal)
      co_return fail(fmt::format(
          "Run {} lost its terminal state during idempotent cleanup", id));
    QZ_CO_TRY(result,
              co_await apply_run_transition(context, id, target, reason));
  } else if (result.status != target) {
    co_return fail(fmt::format("Run {} became {} during cleanup, not {}", id,
                               run_status_text(result.status), target_text));
  }
  if (auto accounted = co_await reconcile_run_terminal_accounting(context, id);
      !accounted.has_value()) {
    co_return fail(fmt::format("Run {} is durably {}, but native terminal "
                               "accounting reconciliation failed: {}",
                               id, target_text, accounted.error()));
  }
  co_return result;
}

} // namespace qz::orchestration

#pragma GCC diagnostic pop
