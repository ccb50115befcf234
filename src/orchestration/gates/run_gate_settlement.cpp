#include "orchestration/gates/run_gate_settlement.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"

namespace qz::orchestration {

boost::asio::awaitable<Result<void, std::string>> settle_cancelled_command_gate(
    const std::string& execution_id, const std::shared_ptr<CommandGateControl>& control,
    Result<void, std::string> shutdown) {
  if (!shutdown.has_value()) control->record_first_failure(std::move(shutdown).error());
  while (true) {
    auto settled = control->settle_notifier().subscribe();
    if (control->finished()) co_return Result<void, std::string>{};
    if (auto failure = control->failure()) {
      co_return fail(
          fmt::format("Command gate {} requires recovery before cancellation can settle: {}", execution_id, *failure));
    }
    co_await settled.notified();
  }
}

boost::asio::awaitable<Result<bool, std::string>> cancel_command_gate(CommandGateRegistry& registry,
                                                                     std::string execution_id) {
  auto id = normalize_command_gate_execution_id(execution_id);
  if (!id) co_return fail(std::move(id).error());
  auto found = registry.find(*id);
  if (!found) co_return fail(std::move(found).error());
  const std::shared_ptr<CommandGateControl> control = std::move(*found);
  if (control == nullptr) co_return false;
  control->request_cancel();
  // A named job: g++ 12 destroys a temporary argument of a co_await twice.
  auto stop = [control] { return control->shut_down_processes(); };
  auto stopped = co_await rt::run_blocking(std::move(stop));
  Result<void, std::string> shutdown{};
  if (stopped.has_value()) {
    shutdown = std::move(*stopped);
  } else {
    shutdown = fail("Command gate shutdown task failed: " + stopped.error().display());
  }
  auto settled = co_await settle_cancelled_command_gate(*id, control, std::move(shutdown));
  if (!settled) co_return fail(std::move(settled).error());
  co_return true;
}

boost::asio::awaitable<Result<std::uint64_t, std::string>> settle_command_gates_for_run(
    CommandGateRegistry& registry, std::string run_id) {
  const std::string trimmed(trim_white_space(run_id));
  if (trimmed.empty()) co_return fail(std::string("Command gate runId cannot be empty"));
  auto selected = registry.gates_of_run(trimmed);
  if (!selected.has_value()) co_return fail(std::move(selected).error());
  const std::vector<RegisteredGate> gates = std::move(*selected);

  for (const auto& gate : gates) gate.control->request_cancel();

  std::vector<Result<void, std::string>> shutdowns;
  shutdowns.reserve(gates.size());
  for (const auto& gate : gates) {
    // A named job: g++ 12 destroys a temporary argument of a co_await twice.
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
    auto settled = co_await settle_cancelled_command_gate(gate.execution_id, gate.control, std::move(shutdown));
    if (!settled.has_value()) failures.push_back(gate.execution_id + ": " + settled.error());
  }
  if (failures.empty()) co_return static_cast<std::uint64_t>(gates.size());
  std::sort(failures.begin(), failures.end());
  co_return fail(fmt::format("One or more command gates failed to settle: {}", fmt::join(failures, "; ")));
}

}  // namespace qz::orchestration
