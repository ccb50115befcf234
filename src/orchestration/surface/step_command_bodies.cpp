/*
 * Carries out the commands that move one step attempt: each body checks its request, runs the
 * store work and passes the events the store returns to the interface. A failed or cancelled V2
 * step branches off to a path that settles the agent's terminal first, while other transitions go
 * to the plain store call. The agent completion looks at the stored attempt before it takes any
 * lock, so repeating a finished completion needs neither a live session nor the fence. Where a
 * body holds locks, an early error return gives them back through the destructors of their guards.
 */
#include "orchestration/surface/step_command_bodies.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/frozen_plan_reads.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/managed/terminal_publication.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/agent_task_completion.hpp"
#include "orchestration/store/agent_terminal_attestation.hpp"
#include "orchestration/store/proven_step_completion.hpp"
#include "orchestration/store/terminal_resolution.hpp"
#include "orchestration/surface/blocking_store_call.hpp"
#include "orchestration/surface/frozen_step_check.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::orchestration {
namespace {

using agents::OrchestrationAgentSessionOwner;
using Status = OrchestrationStepStatus;

// Null when the slot is empty or holds some other type of session core. The start and the
// transition pass that null on, while the agent completion refuses it. The returned pointer shares
// ownership, so the registry outlives a database job that captured it.
std::shared_ptr<managed::ManagedSessionRegistry> registry_of(const agents::OrchestrationSessionSlot& sessions) {
  return std::dynamic_pointer_cast<managed::ManagedSessionRegistry>(sessions);
}

OrchestrationAgentSessionOwner owner_of(const std::string& run_id, const std::string& step_id, std::int64_t attempt) {
  return {run_id, step_id, attempt};
}

// Fits any store result with members named attempt and events. It is taken by value, so callers
// move their result in and nothing is copied.
template <class Moved>
TransitionedAttempt transitioned(Moved moved) {
  return {std::move(moved.attempt), std::move(moved.events)};
}

// The run's effect fence, held exclusively; the hold goes before the handle.
struct ExclusiveFence {
  std::shared_ptr<EffectFence> fence;
  std::optional<EffectFence::Hold> hold;

  ExclusiveFence() = default;
  ExclusiveFence(ExclusiveFence&&) = default;
  // The member-wise default would replace the fence handle first, while the old hold is still
  // alive. Releasing before the assignments keeps the hold-before-handle order for the old pair as
  // well.
  ExclusiveFence& operator=(ExclusiveFence&& other) noexcept {
    release();
    fence = std::move(other.fence);
    hold = std::move(other.hold);
    return *this;
  }
  // Covers the paths that leave early, such as a failed database job, where no explicit release is
  // reached.
  ~ExclusiveFence() { release(); }
  // May be called repeatedly: on an empty or already released object both resets do nothing, so an
  // explicit release followed by the destructor is fine.
  void release() {
    hold.reset();
    fence.reset();
  }
};

// A failed look-up of the fence returns its error with nothing held. Both arguments are references
// that are read inside the coroutine, so the caller must keep them alive until the await finishes,
// as the callers here do by awaiting at once.
boost::asio::awaitable<Result<ExclusiveFence, std::string>> hold_fence_exclusively(RunLifecycleRegistry& lifecycle,
                                                                                   const std::string& run_id) {
  ExclusiveFence held;
  QZ_CO_TRY(held.fence, lifecycle.effect_fence(run_id));
  // The handle already sits in held at this point, so the fence stays alive while the coroutine is
  // suspended waiting for other holders.
  held.hold.emplace(co_await held.fence->hold_exclusive());
  co_return held;
}

// The latest attempt of a node; of two with the same number, the later.
const OrchestrationStepAttempt* latest_attempt_of(const OrchestrationRunWithSteps& run, std::string_view step_id) {
  const OrchestrationStepAttempt* latest = nullptr;
  for (const OrchestrationStepAttempt& step : run.steps) {
    // With attempts 1, 2, 2 in the list the pointer ends on the third entry, because >= lets an
    // equal number replace an earlier one.
    if (step.node_id == step_id && (latest == nullptr || step.attempt >= latest->attempt)) latest = &step;
  }
  // Points into run.steps, so it is valid only as long as that run is neither destroyed nor
  // changed. Null means that no step carries the node id.
  return latest;
}

// A negative terminal of a schema-version-2 step from backend evidence. An
// agent task whose session never attested its terminal has that terminal
// published and its unattested usage settled first, so the provider's spend
// is not lost with the step.
Result<TransitionedAttempt, std::string> resolve_negative_terminal(managed::ManagedSessionRegistry* registry,
                                                                   storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   const StepTransitionRequest& request) {
  // The attempt is not filled in from the latest one: a caller that does not know which attempt it
  // is ending could otherwise end a newer one.
  if (!request.attempt || *request.attempt <= 0) {
    return fail(std::string("V2 negative terminal resolution requires a positive explicit attempt"));
  }
  const std::int64_t attempt = *request.attempt;
  auto read = get_orchestration_run_with_steps(database, request.run_id);
  if (!read.has_value()) return fail(read.error().display());
  const OrchestrationStepAttempt* latest = latest_attempt_of(*read, request.step_id);
  if (latest == nullptr) return fail(fmt::format("Run {} has no durable step {}", request.run_id, request.step_id));
  // The number must match exactly. With latest attempt 2, a request for attempt 1 is refused, and
  // so is one for attempt 3, both with the same message.
  if (latest->attempt != attempt) {
    return fail(fmt::format("V2 terminal attempt {} is stale for {}; latest attempt is {}", attempt, request.step_id,
                            latest->attempt));
  }
  // An attempt without a session has no agent terminal to publish and goes straight to the
  // resolution below.
  if (latest->session_id) {
    const json::Value* node = managed::find_plan_node(read->run.plan, request.step_id);
    // A node missing from the plan is an error, but a node without a readable kind is merely
    // treated as not being an agent task.
    if (node == nullptr) return fail("Frozen plan has no node " + request.step_id);
    const std::string* kind = managed::text_field(*node, "kind");
    if (kind != nullptr && *kind == "agent_task") {
      // The session is the one stored on the attempt, so the attestation looked up belongs to this
      // attempt and not to whatever a caller might name.
      const AttemptSession where{request.run_id, request.step_id, attempt, *latest->session_id};
      auto attested = read_agent_terminal_attestation(database, where);
      if (!attested.has_value()) return fail(attested.error().display());
      if (!*attested) {
        // The registry is needed for the publication alone. A step of another kind, or an agent
        // whose terminal is already attested, gets past this point with a null one.
        if (registry == nullptr) return fail(std::string(managed::kRegistryUnavailable));
        QZ_TRY(const managed::ManagedTerminalOutcome outcome,
               managed::publish_managed_terminal(*registry, database, *latest->session_id));
        QZ_TRY_VOID(managed::terminalize_unattested_usage(database, merges, outcome));
      }
    }
  }
  // An agent attempt never handed to its provider spent nothing, so the
  // interface may end it before dispatch.
  auto resolved = resolve_v2_step_terminal(database, merges,
                                           {.run_id = request.run_id,
                                            .step_id = request.step_id,
                                            .attempt = attempt,
                                            .target = request.target,
                                            .allow_pre_dispatch = true,
                                            .recovery = false});
  if (!resolved.has_value()) return fail(resolved.error().display());
  return transitioned(std::move(*resolved));
}

// Runs inside the database job of transition_step_body. The check against the frozen plan comes
// first, and its failure ends the call before any transition is tried. It also tells whether the
// run is V2, which picks the route below.
Result<TransitionedAttempt, std::string> apply_step_transition(managed::ManagedSessionRegistry* registry,
                                                               storage::Database& database,
                                                               WriterMergesInFlight& merges,
                                                               StepTransitionRequest request) {
  QZ_TRY(const bool v2, prepare_frozen_step_transition(registry, database, request));
  // Only failed and cancelled targets of V2 runs take the evidence route. A V2 step moving to
  // another status, or a failed step of a run that is not V2, goes through transition_step.
  if (v2 && (request.target == Status::kFailed || request.target == Status::kCancelled)) {
    return resolve_negative_terminal(registry, database, merges, request);
  }
  auto moved = transition_step(database, request);
  if (!moved.has_value()) return fail(moved.error().display());
  return transitioned(std::move(*moved));
}

// The store's completion of an agent task from one source record: the
// attestation, or on a replay the attempt as already recorded.
template <class Source>
CompleteV2AgentTaskInput agent_completion_record(const CompleteAgentTaskRequest& key, const Source& source,
                                                 std::optional<double> cost_usd) {
  // The key gives only the identity; output and tokens come from the source. The cost is a
  // separate argument because the two sources hold it differently: the attempt as an optional, the
  // attestation as a number with a known flag.
  return {.run_id = key.run_id,
          .step_id = key.step_id,
          .attempt = key.attempt,
          .session_id = key.session_id,
          .output = source.output,
          .cost_usd = cost_usd,
          .input_tokens = source.input_tokens,
          .output_tokens = source.output_tokens};
}

// Expects an attempt that has already succeeded and sends its own recorded values back through the
// same store call, so nothing is published or settled again. The session id is still the one named
// by the request.
Result<TransitionedAttempt, std::string> replay_agent_completion(storage::Database& database,
                                                                 const CompleteAgentTaskRequest& key,
                                                                 const OrchestrationStepAttempt& succeeded) {
  auto replayed = complete_v2_agent_task(database, agent_completion_record(key, succeeded, succeeded.cost_usd));
  if (!replayed.has_value()) return fail(replayed.error().display());
  return std::move(*replayed);
}

// Under the session's turn lock and the run's exclusive fence: the
// terminal published, unattested usage settled, then the completion from
// the attestation alone.
Result<TransitionedAttempt, std::string> complete_from_attestation(managed::ManagedSessionRegistry& registry,
                                                                   storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   const CompleteAgentTaskRequest& key) {
  const OrchestrationAgentSessionOwner owner = owner_of(key.run_id, key.step_id, key.attempt);
  QZ_TRY(const OrchestrationStepAttempt current, managed::load_current_step_attempt(database, owner));
  // The caller's first look at the status was made before the locks were held. Another completion
  // may have finished while this one waited, and its recorded result is then replayed.
  if (current.status == Status::kSucceeded) return replay_agent_completion(database, key, current);
  QZ_TRY_VOID(registry.require_live_agent_turn_session(key.session_id, owner));
  QZ_TRY(const managed::ManagedTerminalOutcome outcome,
         managed::publish_managed_terminal(registry, database, key.session_id));
  QZ_TRY_VOID(managed::terminalize_unattested_usage(database, merges, outcome));
  // Checked only after the settlement above, so that a terminal without an attestation still has
  // its usage settled before the command fails.
  if (const auto* unattested = std::get_if<managed::UnattestedTerminal>(&outcome)) return fail(unattested->message);

  const AttemptSession where{key.run_id, key.step_id, key.attempt, key.session_id};
  // The values are read back from the database instead of being taken from the outcome, so what
  // gets recorded is what is durably stored for exactly this run, step, attempt and session.
  auto attested = read_agent_terminal_attestation(database, where);
  if (!attested.has_value()) {
    return fail("Cannot reload managed agent terminal handoff: " + attested.error().display());
  }
  if (!*attested) return fail(std::string("The managed read-only agent terminal could not be bound to its V2 attempt"));
  const AgentTerminalAttestation& terminal = **attested;
  // An unknown cost is passed on as absent, not as zero: with cost_known false, even a cost_usd of
  // 0.0 becomes nullopt and cannot be mistaken for a run that was free.
  const std::optional<double> cost = terminal.cost_known ? std::optional(terminal.cost_usd) : std::nullopt;
  auto completed = complete_v2_agent_task(database, agent_completion_record(key, terminal, cost));
  if (!completed.has_value()) return fail(completed.error().display());
  return std::move(*completed);
}

}  // namespace

Result<StepStartOutcome, std::string> try_start_step_body(storage::Database& database,
                                                          const agents::OrchestrationSessionSlot& sessions,
                                                          const shell::ApplicationHandle& app,
                                                          StepTransitionRequest input) {
  // Refused before the registry or the database is touched.
  if (input.target != Status::kRunning)
    return fail(std::string("orchestration_try_start_step requires status=running"));
  const auto registry = registry_of(sessions);
  QZ_TRY(const bool v2, prepare_frozen_step_transition(registry.get(), database, input));
  if (!v2) return fail(std::string("orchestration_try_start_step requires a frozen V2 run"));
  auto started = transition_step(database, input);
  if (!started.has_value()) {
    // Budget backpressure is the one store error that becomes a successful result, so the caller
    // can tell a start worth trying again from a real failure. No events are emitted for a
    // deferral.
    const auto* blocked = std::get_if<app_error::OrchestrationBudgetBackpressure>(&started.error().value());
    if (blocked == nullptr) return fail(started.error().display());
    return StepDeferred{{.run_id = blocked->run_id,
                         .step_id = blocked->step_id,
                         .attempt = blocked->attempt,
                         .budget_kind = blocked->budget_kind}};
  }
  emit_run_events_to_ui(app, started->events);
  return StepStarted{std::move(started->attempt)};
}

boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> transition_step_body(
    storage::Database& database, const agents::OrchestrationSessionSlot& sessions, RunLifecycleRegistry& lifecycle,
    shell::ApplicationHandle app, StepTransitionRequest input) {
  // A start never waits for the run's effects in flight.
  ExclusiveFence fence;
  // The fence is taken before the job is queued, so the wait for it suspends this coroutine and
  // does not occupy the database.
  if (input.target != Status::kRunning) {
    QZ_CO_TRY(fence, co_await hold_fence_exclusively(lifecycle, input.run_id));
  }
  WriterMergesInFlight& merges = lifecycle.merges();
  // The registry pointer is captured by value and may be null. The merges are captured by
  // reference, which holds because this coroutine, and with it the caller's registry, waits for
  // the job to end. The input is moved only now, after its run id served for the fence.
  auto work = [registry = registry_of(sessions), &merges, input = std::move(input)](storage::Database& db) {
    return apply_step_transition(registry.get(), db, merges, input);
  };
  QZ_CO_TRY(TransitionedAttempt moved, co_await database_call(database, std::move(work)));
  // Given back before the events go out. For a start the object is empty and this does nothing.
  fence.release();
  emit_run_events_to_ui(app, moved.events);
  co_return std::move(moved.attempt);
}

// Takes no session slot: the store call gets only the database and the request, so a proven step
// can be completed without a managed-session registry. The fence is held whatever the target is.
boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> complete_proven_step_body(
    storage::Database& database, RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app,
    StepTransitionRequest input) {
  QZ_CO_TRY(ExclusiveFence fence, co_await hold_fence_exclusively(lifecycle, input.run_id));
  ProvenStepRequest request{input.run_id, input.step_id, input.target, input.attempt};
  auto complete = [request = std::move(request)](storage::Database& db) { return complete_proven_step(db, request); };
  QZ_CO_TRY(TransitionedAttempt completed, co_await storage::on_database_as_text(database, std::move(complete)));
  // Emitted while the fence is still held.
  emit_run_events_to_ui(app, completed.events);
  fence.release();
  co_return std::move(completed.attempt);
}

// Ends in one of three ways: a replay when the attempt has already succeeded, a replay when the
// turn lock is refused but the attempt has succeeded meanwhile, or a completion from the
// attestation under both locks.
boost::asio::awaitable<Result<OrchestrationStepAttempt, std::string>> complete_agent_task_body(
    storage::Database& database, const agents::OrchestrationSessionSlot& sessions, RunLifecycleRegistry& lifecycle,
    shell::ApplicationHandle app, CompleteAgentTaskRequest input) {
  const OrchestrationAgentSessionOwner owner = owner_of(input.run_id, input.step_id, input.attempt);
  // Used for up to two reads, so it owns its copy of the owner and is passed on without being
  // moved.
  auto load = [owner](storage::Database& db) { return managed::load_current_step_attempt(db, owner); };
  // Loads the attempt afresh, so the replayed values are read in the same job that hands them to
  // the store. It does not check the status itself; both uses below run it only after seeing a
  // success.
  auto replay = [input](storage::Database& db) -> Result<TransitionedAttempt, std::string> {
    auto current = managed::load_current_step_attempt(db, owner_of(input.run_id, input.step_id, input.attempt));
    if (!current.has_value()) return fail(std::move(current).error());
    return replay_agent_completion(db, input, *current);
  };
  // Read without any lock, so an unfinished status is only a hint; complete_from_attestation reads
  // it again under the locks.
  QZ_CO_TRY(const OrchestrationStepAttempt current, co_await database_call(database, load));

  std::optional<TransitionedAttempt> completed;
  if (current.status == Status::kSucceeded) {
    QZ_CO_TRY(completed, co_await database_call(database, replay));
  } else {
    const auto registry = registry_of(sessions);
    // Checked only on this branch, because a replay works without the registry.
    if (!registry) co_return fail(std::string(managed::kRegistryUnavailable));
    auto turn_lock = registry->acquire_live_session_turn_lock(input.session_id, owner);
    if (!turn_lock.has_value()) {
      // A completion that raced this one may have succeeded and closed the
      // session meanwhile: that is a replay, not a refusal.
      QZ_CO_TRY(const OrchestrationStepAttempt again, co_await database_call(database, load));
      // Reports the original refusal of the lock, which says more than the status of the second
      // read.
      if (again.status != Status::kSucceeded) co_return fail(std::move(turn_lock).error());
      QZ_CO_TRY(completed, co_await database_call(database, replay));
    } else {
      // Declared before the guard, so on an early return the guard is destroyed first and the
      // mutex is still alive when it unlocks.
      std::shared_ptr<sync::AsyncMutex> turn_mutex = std::move(*turn_lock);
      sync::AsyncMutex::Guard turn = co_await turn_mutex->lock();
      QZ_CO_TRY(ExclusiveFence fence, co_await hold_fence_exclusively(lifecycle, input.run_id));
      WriterMergesInFlight& merges = lifecycle.merges();
      auto work = [registry, &merges, input](storage::Database& db) {
        return complete_from_attestation(*registry, db, merges, input);
      };
      // Kept as a result and examined after the releases, so success and failure give back the
      // fence, the turn and the mutex handle in the same order.
      auto done = co_await database_call(database, std::move(work));
      fence.release();
      turn.unlock();
      turn_mutex.reset();
      if (!done.has_value()) co_return fail(std::move(done).error());
      completed = std::move(*done);
    }
  }
  // The three successful paths meet here with completed set and no lock held; the others have
  // already returned.
  emit_run_events_to_ui(app, completed->events);
  co_return std::move(completed->attempt);
}

boost::asio::awaitable<Result<std::vector<OrchestrationStepAttempt>, std::string>> reconcile_execution_proofs_body(
    storage::Database& database, RunLifecycleRegistry& lifecycle, shell::ApplicationHandle app, std::string run_id) {
  QZ_CO_TRY(ExclusiveFence fence, co_await hold_fence_exclusively(lifecycle, run_id));
  WriterMergesInFlight& merges = lifecycle.merges();
  auto reconcile = [&merges,
                    run_id](storage::Database& db) -> Result<std::pair<ReconciledProofs, OrchestrationRunWithSteps>> {
    QZ_TRY(ReconciledProofs applied, reconcile_execution_proofs(db, merges, run_id));
    // Read in the same job and after the proofs are applied, so the returned status and steps
    // include their effects.
    QZ_TRY(OrchestrationRunWithSteps after, get_orchestration_run_with_steps(db, run_id));
    return std::pair{std::move(applied), std::move(after)};
  };
  QZ_CO_TRY(auto reconciled, co_await storage::on_database_as_text(database, std::move(reconcile)));
  // Sent before the status is looked at, so the events of a run that these proofs brought to its
  // end still reach the interface.
  emit_run_events_to_ui(app, reconciled.first.events);
  fence.release();
  // Uses the status read after the reconciliation: a run that was active on entry and ended
  // through these proofs also returns an empty list.
  if (is_terminal_run_status(reconciled.second.run.status)) co_return std::vector<OrchestrationStepAttempt>{};
  co_return std::move(reconciled.second.steps);
}

}  // namespace qz::orchestration
