#pragma once
// What an approval may authorize: exactly one element of the run's frozen
// plan that the requesting step may legitimately ask for (its own approval
// gate, one command gate's execution, or its merge), for the step's current
// attempt. Reads only, on the caller's connection inside its transaction;
// every refusal is an invalid orchestration request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/records/frozen_plan.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
class CommandWorkspacePaths;

struct StepApprovalRequest {
  std::string_view step_id;
  std::int64_t attempt = 0;
  std::string_view kind = {};         // step, tool or merge
  std::string_view binding_key = {};  // the bound node, or policy_merge_approval
  bool has_snapshot = false;
  std::optional<std::string_view> command = {};
  std::optional<std::string_view> cwd = {};  // canonical (canonicalize_approval_cwd)
  std::optional<std::int64_t> timeout_ms = {};
  // The command workspace's paths, resolved before the lock; a tool
  // approval without them is refused as moved.
  const CommandWorkspacePaths* workspace_paths = nullptr;
};

Result<void> check_step_approval_binding(storage::Connection& connection, const OrchestrationRun& run,
                                         const StepApprovalRequest& request);

// "approval attempt {a} is stale for step {s}; latest attempt is {l}".
Result<void> require_latest_approval_attempt(storage::Connection& connection, std::string_view run_id,
                                             std::string_view step_id, std::int64_t attempt);

// Every input of the gate other than the writer has succeeded ("gate {g} is
// not ready because producer {p} is {status}").
Result<void> require_gate_producers_succeeded(storage::Connection& connection, std::string_view run_id,
                                              std::string_view writer, std::string_view gate,
                                              const FrozenEdgeMaps& edges);

}  // namespace qz::orchestration
