#pragma once
// Cancels every command gate registered for one run and waits until each has
// settled. Gates registered after the selection are not part of it. All are
// signalled before any is stopped; the stops run one at a time on the
// blocking pool, and the gates are then awaited one at a time, every gate
// whatever happened to the ones before.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/gates/command_gate_execution.hpp"
#include "orchestration/gates/command_gate_registry.hpp"

namespace qz::orchestration {

// Waits, subscribed before each look, until the gate is retired (success,
// unless its stop failed, or "Command gate {id} failed while settling
// cancellation: {text}" when its execution failed) or has a failure text:
// "Command gate {id} requires recovery before cancellation can settle:
// {text}". A failed stop is recorded as the gate's
// first failure before the wait. With `recovery`, a gate whose execution
// owner is gone is settled here instead (recover_abandoned_command_gate);
// its failure then ends "; in-process recovery failed: {why}".
boost::asio::awaitable<Result<void, std::string>> settle_cancelled_command_gate(
    const std::string& execution_id, const std::shared_ptr<CommandGateControl>& control,
    Result<void, std::string> shutdown, const CommandGateServices* recovery = nullptr);

// In-process recovery of a gate whose execution owner ended unsettled:
// under the gate's execution lock, the run's effect fence (exclusive) and
// the worktree lifecycle lease, its tree is stopped and its ownership
// record retired, its absence proven, a still reserved durable execution
// failed, and the retained registration retired. A failure there is written
// as the gate's failure: "Command gate {id} remains retained after
// in-process recovery failed: {why}".
boost::asio::awaitable<Result<void, std::string>> recover_abandoned_command_gate(
    const CommandGateServices& recovery, const std::string& execution_id,
    const std::shared_ptr<CommandGateControl>& control);

// Cancels the one gate of `execution_id` (checked and trimmed as at
// registration) and waits until it settled: true; false when no gate of
// that id is registered.
boost::asio::awaitable<Result<bool, std::string>> cancel_command_gate(
    CommandGateRegistry& registry, std::string execution_id, const CommandGateServices* recovery = nullptr);

// The count of the run's gates, all settled; "Command gate runId cannot be
// empty" for a blank id; "One or more command gates failed to settle: {}"
// with "<id>: <error>" items in byte order joined by "; ".
boost::asio::awaitable<Result<std::uint64_t, std::string>> settle_command_gates_for_run(
    CommandGateRegistry& registry, std::string run_id, const CommandGateServices* recovery = nullptr);

}  // namespace qz::orchestration
