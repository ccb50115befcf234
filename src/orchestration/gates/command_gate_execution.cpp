/*
 * Runs one command gate from registration to a settled row. Preparation takes the effect fence and
 * the worktree lease and asks the store to authorize the run, which either replays a stored result
 * or yields the hash of a reserved row. The process then runs with the locks handed to its fence,
 * and the lease returns as the settlement lease. The row is written and the registration retired
 * only after the gate's processes are proven absent; otherwise both are left for recovery.
 */
#include "orchestration/gates/command_gate_execution.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/review/review_snapshot.hpp"
#include "orchestration/gates/command_gate_paths.hpp"
#include "orchestration/store/command_executions.hpp"
#include "orchestration/store/command_gate_authorization.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace command_gate_execution_detail {

bool is_error(const CommandGateOutcome& outcome) { return std::holds_alternative<std::string>(outcome); }
// Requires is_error(outcome); std::get throws when the variant holds a result.
const std::string& error_of(const CommandGateOutcome& outcome) { return std::get<std::string>(outcome); }

// The string alternative becomes the failed side of the Result, so callers outside see a plain
// result or a text.
Result<OrchestrationCommandGateResult, std::string> as_result(CommandGateOutcome outcome) {
  if (is_error(outcome)) return fail(std::get<std::string>(std::move(outcome)));
  return std::get<OrchestrationCommandGateResult>(std::move(outcome));
}

// A blocking store or file step on the pool, its task failure as text.
template <class Job>
auto off_runtime(Job job) -> boost::asio::awaitable<Result<typename std::invoke_result_t<Job&>::value_type, std::string>> {
  using Value = typename std::invoke_result_t<Job&>::value_type;
  // The outer result tells whether the pool ran the job at all, the inner one whether the job
  // succeeded. Both must be checked before the value is taken.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail("Command gate store task failed: " + done.error().display());
  if (!done->has_value()) {
    // Jobs fail either with a text, which is passed on as it is, or with a store error, which is
    // turned into its display text.
    if constexpr (std::is_same_v<typename std::invoke_result_t<Job&>::error_type, std::string>) {
      co_return fail(std::move(*done).error());
    } else {
      co_return fail(std::move(*done).error().display());
    }
  }
  if constexpr (std::is_void_v<Value>) {
    co_return Result<void, std::string>{};
  } else {
    co_return std::move(**done);
  }
}

// The fence and the lease the execution holds until the helper's release.
struct HeldLocks {
  // Declared before the hold so that it is destroyed after it: members go in reverse order, and
  // the hold belongs to this fence.
  std::shared_ptr<EffectFence> fence;
  std::optional<EffectFence::Hold> hold;
  WorktreeLeaseSlot lease;
};

}  // namespace command_gate_execution_detail

// An error "a" with text "b" gives "a; b". A successful result gives only "b": the result is
// dropped, because the gate as a whole no longer succeeded.
std::string append_command_gate_error(CommandGateOutcome outcome, std::string_view text) {
  using namespace command_gate_execution_detail;
  if (is_error(outcome)) return fmt::format("{}; {}", error_of(outcome), text);
  return std::string(text);
}

// Ends a gate that never reached its own run. If the proof and the retirement both succeed, the
// outcome passes through unchanged, even when it is an error. Otherwise the problem is joined to
// it, recorded on the control, and the registration stays unretired.
boost::asio::awaitable<CommandGateOutcome> retire_command_gate_after_proof(CommandGateOutcome outcome,
                                                                          CommandGateRegistration& registration,
                                                                          const CommandGateAbsenceProver& prove) {
  using namespace command_gate_execution_detail;
  auto proven = co_await prove(registration.execution_id());
  std::string text;
  if (proven) {
    auto retired = registration.retire();
    if (retired) co_return outcome;
    text = "command gate registry retirement failed: " + retired.error();
  } else {
    text = "command gate registry remains retained: " + proven.error();
  }
  std::string joined = append_command_gate_error(std::move(outcome), text);
  registration.control()->record_first_failure(joined);
  co_return CommandGateOutcome(std::move(joined));
}

boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> execute_command_gate(
    const CommandGateServices& services, ExecuteCommandGateRequest request) {
  using namespace command_gate_execution_detail;
  QZ_CO_TRY(const std::string execution_id, normalize_command_gate_execution_id(request.execution_id));
  QZ_CO_TRY(const CommandGateOwner step,
            validate_command_gate_step(request.run_id, request.step_id, request.attempt));
  // Input checks come first because nothing needs undoing when they fail. From here on each end
  // must either retire the registration or leave it with a recorded failure.
  QZ_CO_TRY(CommandGateRegistration registration, register_command_gate(*services.registry, execution_id, step));
  const std::shared_ptr<CommandGateControl> control = registration.control();
  storage::Database& database = *services.database;

  HeldLocks locks;
  std::string cwd;
  std::string request_hash;
  // Steps up to the reservation: each failure or a replay ends early.
  auto prepare = [&]() -> boost::asio::awaitable<std::optional<CommandGateOutcome>> {
    auto resolved = resolve_command_gate_project_path(request.project_path);
    if (!resolved) co_return CommandGateOutcome(std::move(resolved).error());
    cwd = std::move(*resolved);
    auto snapshot = [&] { return git::check_command_gate_snapshot(cwd, request.snapshot_sha); };
    // Checked before the fence and the lease are taken, so a stale snapshot is refused without
    // waiting for either.
    auto fresh = co_await off_runtime(snapshot);
    if (!fresh) co_return CommandGateOutcome(std::move(fresh).error());
    auto fence = services.effect_fence(step.run_id);
    if (!fence) co_return CommandGateOutcome(std::move(fence).error());
    locks.fence = std::move(*fence);
    // The fence is always taken before the lease.
    auto shared = co_await locks.fence->hold_shared();
    locks.hold.emplace(std::move(shared));
    auto lease = co_await services.acquire_lease();
    if (!lease) co_return CommandGateOutcome(std::move(lease).error());
    locks.lease.emplace(std::move(*lease));
    // The store sees the resolved project path, the same one the snapshot check and the run use,
    // and not the path as requested.
    CommandGateRequest store_request{step.run_id,          step.step_id,    step.attempt,    request.gate_id,
                                     request.snapshot_sha, request.approval_id, cwd,         request.command,
                                     request.timeout_ms,   execution_id};
    auto authorize = [&] { return authorize_command_gate(database, store_request); };
    auto authorized = co_await off_runtime(authorize);
    if (!authorized) {
      // A refusal gives up both locks before the absence proof, whereas a replayed result keeps
      // them until the coroutine ends.
      locks.hold.reset();
      locks.lease.reset();
      co_return CommandGateOutcome(std::move(authorized).error());
    }
    if (auto* stored = std::get_if<StoredCommandGateResult>(&*authorized)) {
      // The locks go after the proof.
      auto decoded = json::decode_text<OrchestrationCommandGateResult>(stored->json_text);
      if (!decoded) co_return CommandGateOutcome("Cannot decode cached command gate result: " + decoded.error().display());
      co_return CommandGateOutcome(std::move(*decoded));
    }
    // The hash is the key under which the row is later completed or failed.
    request_hash = std::get<std::string>(std::move(*authorized));
    co_return std::nullopt;
  };
  if (auto early = co_await prepare()) {
    CommandGateOutcome ended = co_await retire_command_gate_after_proof(std::move(*early), registration,
                                                                       services.prove_absence);
    co_return as_result(std::move(ended));
  }

  // Reserved: from here every end settles the row or leaves it reserved.
  CommandGateOutcome outcome{std::string()};
  WorktreeLeaseSlot settlement;
  // The hold and the lease start empty and are moved in only once the snapshot has passed its
  // second check.
  CommandGateFence fence{step, request.snapshot_sha, locks.fence, std::nullopt, std::nullopt};
  auto recheck = [&] { return git::check_command_gate_snapshot(cwd, request.snapshot_sha); };
  // The first check ran before the locks were held, so the checkout could have changed while
  // waiting for them. This one runs under both.
  auto still_fresh = co_await off_runtime(recheck);
  if (!still_fresh) {
    outcome = std::move(still_fresh).error();
    locks.hold.reset();
    // No process was started, so the lease goes straight to settlement and the row is failed below
    // without acquiring it again.
    settlement.emplace(std::move(*locks.lease));
    locks.lease.reset();
  } else {
    fence.fence_hold = std::move(locks.hold);
    fence.lease.emplace(std::move(*locks.lease));
    // Moving from an optional leaves it engaged with a moved-from value, so both are reset to show
    // that the fence is now the owner.
    locks.hold.reset();
    locks.lease.reset();
    const CommandGateRunRequest run{cwd, request.command, execution_id, request.timeout_ms};
    CommandGateRunServices run_services{
        services.helper_executable, services.acquire_lease, [&database](const CommandGateOwner& owner) {
          auto fenced = fence_command_gate(database, owner.run_id, owner.step_id, owner.attempt);
          if (!fenced) return Result<void, std::string>(fail(fenced.error().display()));
          return Result<void, std::string>{};
        }};
    auto ran = co_await run_command_gate_process(run, control, &fence, settlement, run_services);
    if (ran) {
      outcome = std::move(*ran);
    } else {
      outcome = std::move(ran).error();
    }
    // The lease may have been given up during the run, and settling needs it back. If that fails,
    // a successful result is replaced by the error, while an earlier error is kept in front of it.
    auto reacquired = co_await reacquire_command_gate_worktree_lease(&fence, settlement, services.acquire_lease);
    if (!reacquired) {
      outcome = is_error(outcome) ? fmt::format("{}; additionally failed to acquire terminal lifecycle authority: {}",
                                                error_of(outcome), reacquired.error())
                                  : reacquired.error();
    }
    fence.fence_hold.reset();
    fence.lease.reset();
    // Recorded before the proof and the row update, so waiters learn of the failure even if
    // settling stalls.
    if (is_error(outcome)) control->record_first_failure(error_of(outcome));
  }

  // A retained end: the row stays as it is and the registration is released
  // unretired, so recovery finds the gate with this text.
  auto retained = [&](std::string text) -> Result<OrchestrationCommandGateResult, std::string> {
    // If the run already recorded an error, the control keeps that one, and only the caller gets
    // the longer text.
    control->record_first_failure(text);
    settlement.reset();
    return fail(std::move(text));
  };

  // Still empty when the lease could not be reacquired above, so it is tried once more before the
  // row is left reserved.
  if (!settlement) {
    auto lease = co_await services.acquire_lease();
    if (!lease) {
      co_return retained(is_error(outcome)
                             ? fmt::format("{}; command gate remains reserved because terminal lifecycle authority "
                                           "could not be acquired: {}",
                                           error_of(outcome), lease.error())
                             : "Command gate result remains reserved because terminal lifecycle authority could not "
                               "be acquired: " +
                                   lease.error());
    }
    settlement.emplace(std::move(*lease));
  }
  // The row must not be settled while a process of the gate might still be alive, so without the
  // proof it stays reserved.
  auto proven = co_await services.prove_absence(execution_id);
  if (!proven) {
    co_return retained(is_error(outcome)
                           ? fmt::format("{}; command gate remains reserved: {}", error_of(outcome), proven.error())
                           : "Command gate result remains reserved: " + proven.error());
  }
  if (is_error(outcome)) {
    // Copied because the outcome is still needed for the return, and the pool job reads this text.
    const std::string reason = error_of(outcome);
    auto record_failure = [&] { return record_command_execution_failure(database, request_hash, reason); };
    auto failed = co_await off_runtime(record_failure);
    if (!failed) {
      co_return retained(fmt::format("{}; additionally failed to persist command gate failure: {}", reason,
                                     failed.error()));
    }
  } else {
    auto& result = std::get<OrchestrationCommandGateResult>(outcome);
    // The command itself may have changed the checkout. The result is then stored as unsuccessful,
    // with the reason added to its error output: "x" and reason "y" give "x\ny", and an empty
    // output gives just "y".
    auto after = co_await off_runtime(recheck);
    if (!after) {
      result.success = false;
      result.stderr_text = result.stderr_text.empty() ? after.error() : result.stderr_text + "\n" + after.error();
    }
    // Encoded after the snapshot check, so the stored row carries the same success flag and error
    // output as the returned result.
    const json::Value encoded = json::encode(result);
    auto complete = [&] { return complete_command_execution(database, request_hash, encoded); };
    auto completed = co_await off_runtime(complete);
    if (!completed) co_return retained(std::move(completed).error());
  }
  // The row is already settled here. A failed retirement still turns a successful result into an
  // error for the caller, but does not touch the row.
  if (auto retired = registration.retire(); !retired) {
    std::string text = append_command_gate_error(std::move(outcome),
                                                 "command gate registry retirement failed: " + retired.error());
    control->record_first_failure(text);
    outcome = std::move(text);
  }
  // Held until the row and the registry are both dealt with, so the next lease holder does not
  // meet a half-settled gate.
  settlement.reset();
  co_return as_result(std::move(outcome));
}

}  // namespace qz::orchestration
