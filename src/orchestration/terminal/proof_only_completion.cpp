#include "orchestration/terminal/proof_only_completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orchestration/orchestration_errors.hpp"
#include "orchestration/orchestration_run.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::orchestration {
namespace {

constexpr std::array<std::string_view, 5> kTerminalKinds = {"merge", "agent_task", "review_gate", "command_gate",
                                                            "approval_gate"};

}  // namespace

Result<BackendStepCompletion> derive_proof_only_completion(storage::Connection& /*connection*/,
                                                           const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& attempt) {
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  if (!kind) {
    return fail(
        invalid_orchestration_request(fmt::format("V2 node {} has no proof-only completion kind", attempt.node_id)));
  }
  if (*kind == "agent_task") {
    return fail(invalid_orchestration_request(
        fmt::format("V2 agent task {} cannot use proof-only gate completion", attempt.node_id)));
  }
  // No barrier or gate evidence is turned into a proof document yet, so no
  // node offers a positive proof here: each is refused, which its callers
  // read as the absence of one.
  return fail(invalid_orchestration_request(
      fmt::format("V2 node {} has unsupported proof-only completion kind {}", attempt.node_id, *kind)));
}

Result<std::optional<BackendCompletionAuthority>> authorize_proof_only_completion(
    storage::Connection& /*connection*/, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return std::optional<BackendCompletionAuthority>{};
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));
  if (plan::is_writer(*node) && attempt.status != OrchestrationStepStatus::kSucceeded) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 writer {} may succeed only inside the backend merge fence", attempt.node_id)));
  }
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  if (!kind)
    return fail(invalid_orchestration_request(fmt::format("V2 node {} has no terminal kind", attempt.node_id)));
  if (std::find(kTerminalKinds.begin(), kTerminalKinds.end(), *kind) == kTerminalKinds.end()) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 node {} has unsupported terminal kind {}", attempt.node_id, *kind)));
  }
  return std::optional<BackendCompletionAuthority>{mint_backend_completion_authority(run, attempt)};
}

}  // namespace qz::orchestration
