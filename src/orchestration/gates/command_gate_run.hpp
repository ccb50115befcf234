#pragma once
// One run of an approved gate command in its contained helper tree
// (command_gate_tree.hpp), from the checks to the result record:
//
//   checks, cancelled already? -> fence re-check and snapshot re-check ->
//   spawn held -> ownership record -> exec -> publish the stop -> release
//   unless cancelled -> drop the fence and the lease -> wait (cancel, exit,
//   time-out) -> output (cancel, both readers, rest of the budget) ->
//   abnormal end: stop, reap 2 s, drain 2 s -> take the lease again ->
//   stop what survives and retire the ownership record
//
// The command never runs before its helper is recorded durably and its stop
// is published in the control, so cancellation and recovery can find it.
// A time-out or cancellation is a result, not an error; an error means the
// outcome or its clean-up could not be established. The blocking steps run
// on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "orchestration/gates/command_gate_control.hpp"
#include "orchestration/lifecycle/effect_fence.hpp"
#include "orchestration/records/command_gate_result.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration {

using WorktreeLeaseSlot = std::optional<worktree::WorktreeLifecycleGuard>;
using WorktreeLeaseAcquirer =
    std::function<boost::asio::awaitable<Result<worktree::WorktreeLifecycleGuard, std::string>>()>;

// What the execution holds for the run up to the helper's release: the
// run's effect fence shared and the worktree lifecycle lease.
struct CommandGateFence {
  CommandGateOwner step;
  std::optional<std::string> snapshot_sha;
  std::shared_ptr<EffectFence> effect_fence;         // outlives the hold below
  std::optional<EffectFence::Hold> fence_hold;       // shared
  WorktreeLeaseSlot lease;
};

struct CommandGateRunServices {
  std::filesystem::path helper_executable;
  WorktreeLeaseAcquirer acquire_lease;
  // The store's last word on whether the attempt may run a gate now; blocking.
  std::function<Result<void, std::string>(const CommandGateOwner&)> check_fence;
};

struct CommandGateRunRequest {
  std::string project_path;
  std::string command;  // handed to /bin/sh -c unchanged
  std::string execution_id;
  std::uint64_t timeout_ms = 0;
};

// Fills an empty slot: the fence's lease when it still holds one, a new one
// otherwise; nothing to do without a fence or with a full slot.
boost::asio::awaitable<Result<void, std::string>> reacquire_command_gate_worktree_lease(
    CommandGateFence* fence, WorktreeLeaseSlot& slot, const WorktreeLeaseAcquirer& acquire);

// "Command gate command cannot be empty", "Command gate timeout must be
// greater than zero", the path, fence, snapshot and tree texts, "Cannot wait
// for command gate PID {}: {}", "Command gate PID {} did not reap after
// shutdown", "Command gate PID {} stopped but its output pipes did not
// close", "Command gate group {} is still running after shutdown".
boost::asio::awaitable<Result<OrchestrationCommandGateResult, std::string>> run_command_gate_process(
    const CommandGateRunRequest& request, std::shared_ptr<CommandGateControl> control, CommandGateFence* fence,
    WorktreeLeaseSlot& lease_slot, const CommandGateRunServices& services);

}  // namespace qz::orchestration
