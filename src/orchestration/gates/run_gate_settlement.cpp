/*
 * Cancels command gates and follows each one until it is settled or has failed. The two cancelling
 * entry points, for one gate and for a whole run, request the cancel, shut processes down on the
 * blocking pool and pass the outcome to settle_cancelled_command_gate, which waits on the gate's
 * settle notifier. If the gate shows a failure and its owner is gone, that wait hands over to the
 * in-process recovery, given the services for it. The recovery takes the execution lock, then the
 * exclusive effect fence, then the lease, and keeps all three while stop_and_retire works.
 */
#include "orchestration/gates/run_gate_settlement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "orchestration/gates/durable_gate_proof.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {

namespace run_gate_settlement_detail {

// A blocking step with a text failure, its task failure as text too.
boost::asio::awaitable<Result<void, std::string>> blocking(std::function<Result<void, std::string>()> job,
                                                           std::string what) {
  auto done = co_await rt::run_blocking(std::move(job));
  // Two results are nested here: the outer one says whether the pool task ran, the inner one is
  // the job's own outcome. Only the outer failure gets the "task failed" wording; the job's text
  // passes through unchanged.
  if (!done.has_value()) co_return fail(fmt::format("{} task failed: {}", what, done.error().display()));
  co_return std::move(*done);
}

// Step 7 of the recovery: what is written as the gate's failure if it fails.
boost::asio::awaitable<Result<void, std::string>> stop_and_retire(const CommandGateServices& recovery,
                                                                  const std::string& execution_id,
                                                                  const std::shared_ptr<CommandGateControl>& control) {
  // The job holds its own shared pointer, so the control outlives this coroutine's frame if the
  // job does. A failed shutdown returns before settle_processes is tried.
  auto stop = [control]() -> Result<void, std::string> {
    QZ_TRY_VOID(control->shut_down_processes());
    return control->settle_processes();
  };
  std::function<Result<void, std::string>()> stop_job = std::move(stop);
  auto stopped = co_await blocking(std::move(stop_job), "Command gate shutdown");
  if (!stopped) co_return fail(std::move(stopped).error());
  // The steps depend on each other's success: absence is proven only after the stop, and the
  // durable record is closed only after that proof. Retiring the registration comes last, so a
  // failure in an earlier step leaves it in place.
  auto proven = co_await recovery.prove_absence(execution_id);
  if (!proven) co_return fail(std::move(proven).error());
  storage::Database* database = recovery.database;
  // The job copies the id and the owner but carries the database as a plain pointer, so the
  // database must outlive the job.
  auto close = [database, execution_id, owner = control->durable_owner()] {
    return prove_durable_command_terminal(*database, execution_id, owner);
  };
  std::function<Result<void, std::string>()> close_job = std::move(close);
  auto closed = co_await blocking(std::move(close_job), "Command gate durable close");
  if (!closed) co_return fail(std::move(closed).error());
  co_return recovery.registry->retire_retained(execution_id, control);
}

}  // namespace run_gate_settlement_detail

boost::asio::awaitable<Result<void, std::string>> recover_abandoned_command_gate(
    const CommandGateServices& recovery, const std::string& execution_id,
    const std::shared_ptr<CommandGateControl>& control) {
  using namespace run_gate_settlement_detail;
  auto execution = co_await control->execution_lock().lock();
  // Tested only once the lock is held, because another holder may have finished the gate during
  // the wait. That counts as success with nothing left to do.
  if (control->finished()) co_return Result<void, std::string>{};
  if (!control->owner_abandoned()) {
    co_return fail(fmt::format("Command gate {} still has a live execution owner", execution_id));
  }
  const auto& owner = control->durable_owner();
  if (!owner) {
    co_return fail(fmt::format("Command gate {} has no exact durable owner for in-process recovery", execution_id));
  }
  auto fence = recovery.effect_fence(owner->run_id);
  if (!fence) co_return fail(std::move(fence).error());
  // Declared before the hold, so on an early return the hold is destroyed first and the fence it
  // points to is still alive.
  const std::shared_ptr<EffectFence> held_fence = std::move(*fence);
  // Optional, so that the hold can be given back by hand below instead of at the end of the frame.
  std::optional<EffectFence::Hold> exclusive;
  exclusive.emplace(co_await held_fence->hold_exclusive());
  auto lease = co_await recovery.acquire_lease();
  if (!lease) co_return fail(std::move(lease).error());
  std::optional<worktree::WorktreeLifecycleGuard> held_lease;
  held_lease.emplace(std::move(*lease));
  auto retired = co_await stop_and_retire(recovery, execution_id, control);
  held_lease.reset();  // the lease goes first, then the fence
  exclusive.reset();
  if (!retired) {
    // Only a failure of stop_and_retire is recorded on the gate; the earlier refusals go back to
    // the caller alone. The execution lock is still held here, while the lease and fence are
    // already released.
    control->record_failure(
        fmt::format("Command gate {} remains retained after in-process recovery failed: {}", execution_id,
                    retired.error()));
    co_return fail(std::move(retired).error());
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> settle_cancelled_command_gate(
    const std::string& execution_id, const std::shared_ptr<CommandGateControl>& control,
    Result<void, std::string> shutdown, const CommandGateServices* recovery) {
  // Copied before the error is moved into the control, since the text is needed again for the
  // results below.
  std::optional<std::string> shutdown_error;
  if (!shutdown.has_value()) {
    shutdown_error = shutdown.error();
    control->record_first_failure(std::move(shutdown).error());
  }
  while (true) {
    // Subscribing before the state is read means that a change between the checks and the wait
    // still ends the wait.
    auto settled = control->settle_notifier().subscribe();
    if (control->finished()) {
      // Retired by its execution, which may still have failed meanwhile.
      if (shutdown_error) co_return fail(std::move(*shutdown_error));
      if (auto failure = control->failure()) {
        co_return fail(fmt::format("Command gate {} failed while settling cancellation: {}", execution_id, *failure));
      }
      co_return Result<void, std::string>{};
    }
    // A failed shutdown was recorded on the gate above, so an unfinished gate takes this branch on
    // the first pass instead of waiting.
    if (auto failure = control->failure()) {
      std::string refused =
          fmt::format("Command gate {} requires recovery before cancellation can settle: {}", execution_id, *failure);
      if (recovery == nullptr || !control->owner_abandoned()) co_return fail(std::move(refused));
      auto recovered = co_await recover_abandoned_command_gate(*recovery, execution_id, control);
      if (recovered) co_return Result<void, std::string>{};
      // With a recovery error X and a shutdown error S the text reads "{refused}; in-process
      // recovery failed: X; S"; without a shutdown error the last part is dropped.
      co_return fail(fmt::format("{}; in-process recovery failed: {}{}", refused, recovered.error(),
                                 shutdown_error ? "; " + *shutdown_error : std::string()));
    }
    co_await settled.notified();
  }
}

boost::asio::awaitable<Result<bool, std::string>> cancel_command_gate(CommandGateRegistry& registry,
                                                                     std::string execution_id,
                                                                     const CommandGateServices* recovery) {
  auto id = normalize_command_gate_execution_id(execution_id);
  if (!id) co_return fail(std::move(id).error());
  auto found = registry.find(*id);
  if (!found) co_return fail(std::move(found).error());
  const std::shared_ptr<CommandGateControl> control = std::move(*found);
  // A null control means no such gate is registered, which is an answer and not an error.
  if (control == nullptr) co_return false;
  control->request_cancel();
  auto stop = [control] { return control->shut_down_processes(); };
  auto stopped = co_await rt::run_blocking(std::move(stop));
  Result<void, std::string> shutdown{};
  if (stopped.has_value()) {
    shutdown = std::move(*stopped);
  } else {
    shutdown = fail("Command gate shutdown task failed: " + stopped.error().display());
  }
  // A failed shutdown does not end the call early; it is passed on so that the gate is still
  // waited for.
  auto settled = co_await settle_cancelled_command_gate(*id, control, std::move(shutdown), recovery);
  if (!settled) co_return fail(std::move(settled).error());
  co_return true;
}

boost::asio::awaitable<Result<std::uint64_t, std::string>> settle_command_gates_for_run(
    CommandGateRegistry& registry, std::string run_id, const CommandGateServices* recovery) {
  const std::string trimmed(trim_white_space(run_id));
  if (trimmed.empty()) co_return fail(std::string("Command gate runId cannot be empty"));
  auto selected = registry.gates_of_run(trimmed);
  if (!selected.has_value()) co_return fail(std::move(selected).error());
  const std::vector<RegisteredGate> gates = std::move(*selected);

  for (const auto& gate : gates) gate.control->request_cancel();

  // Kept parallel to the gates: entry i is the shutdown of gate i, so each pass must push exactly
  // one result, also when the pool task failed.
  std::vector<Result<void, std::string>> shutdowns;
  shutdowns.reserve(gates.size());
  for (const auto& gate : gates) {
    auto stop = [control = gate.control] { return control->shut_down_processes(); };
    auto stopped = co_await rt::run_blocking(std::move(stop));
    if (stopped.has_value()) {
      shutdowns.push_back(std::move(*stopped));
    } else {
      shutdowns.push_back(fail("Command gate shutdown task failed: " + stopped.error().display()));
    }
  }

  std::vector<std::string> failures;
  for (std::size_t i = 0; i < gates.size(); ++i) {
    // The callee's frame refers to the gate, which this frame keeps alive.
    const RegisteredGate& gate = gates[i];
    Result<void, std::string> shutdown = std::move(shutdowns[i]);
    auto settled =
        co_await settle_cancelled_command_gate(gate.execution_id, gate.control, std::move(shutdown), recovery);
    if (!settled.has_value()) failures.push_back(gate.execution_id + ": " + settled.error());
  }
  // A run with no registered gates also ends here, with a count of 0.
  if (failures.empty()) co_return static_cast<std::uint64_t>(gates.size());
  // Sorting makes the message independent of the order of the gates: "b: x" and "a: y" are
  // reported as "a: y; b: x".
  std::sort(failures.begin(), failures.end());
  co_return fail(fmt::format("One or more command gates failed to settle: {}", fmt::join(failures, "; ")));
}

}  // namespace qz::orchestration
