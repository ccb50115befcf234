/*
 * Decides whether an approval request fits the frozen plan of its run. check_step_approval_binding
 * loads the step, its attempt and the plan's edges, then goes by the request's kind to the merge,
 * step or tool rules. A mismatch becomes an invalid-request error through refuse, while a failed
 * lookup is passed on as it came. Whether the attempt is still the latest is not part of that
 * path; require_latest_approval_attempt answers it separately.
 */
#include "orchestration/approvals/approval_binding.hpp"

#include <fmt/format.h>

#include "orchestration/approvals/command_workspace.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/proofs/frozen_gate_analyses.hpp"
#include "orchestration/proofs/merge_fence.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"

namespace qz::orchestration {
namespace {

Result<void> refuse(std::string_view message) { return fail(invalid_orchestration_request(message)); }

Result<void> check_merge_binding(const OrchestrationRun& run, const json::Value& step_node,
                                 const StepApprovalRequest& request, const FrozenEdgeMaps& edges) {
  // A merge approval is bound either to the run's policy, by a fixed key, or to a gate node of the
  // plan, by its id. The fixed key is tested first, so a plan node with that same id is not
  // reached.
  const bool writer = plan::is_writer(step_node);
  if (request.binding_key == "policy_merge_approval") {
    if (read_policy_flag(run, "requireMergeApproval") && writer && request.has_snapshot) return {};
    return refuse("policy merge approval is not enabled for this frozen writer snapshot");
  }
  constexpr std::string_view kIneligible = "merge approval does not bind an eligible authored gate for this writer";
  QZ_TRY(const json::Value* gate, find_frozen_plan_node(run.plan, request.binding_key));
  // The cheap conditions come before the walks over the edges, and each failure gives the same
  // text, so the message does not tell which condition was missed.
  if (frozen_node_kind(*gate) != "approval_gate" || !writer || !request.has_snapshot) return refuse(kIneligible);
  // Being an approval gate is not enough: it must be reached before this step's merge, and it must
  // have no foreign writer upstream, or the approval would rest on more than this writer's work.
  QZ_TRY(const bool reached, reaches_before_merge(run.plan, request.step_id, request.binding_key, edges));
  if (!reached) return refuse(kIneligible);
  QZ_TRY(const bool foreign, has_foreign_writer_upstream(run.plan, request.step_id, request.binding_key, edges));
  if (foreign) return refuse(kIneligible);
  return {};
}

Result<void> check_tool_binding(storage::Connection& connection, const OrchestrationRun& run,
                                const json::Value& step_node, const OrchestrationStepAttempt& attempt,
                                const StepApprovalRequest& request, const FrozenEdgeMaps& edges) {
  QZ_TRY(const json::Value* gate, find_frozen_plan_node(run.plan, request.binding_key));
  // These three tests must stay ahead of the comparison and the workspace checks, which
  // dereference the optionals.
  if (!request.command) return refuse("tool command is missing");
  if (!request.cwd) return refuse("tool cwd is missing");
  if (!request.timeout_ms) return refuse("tool timeoutMs is missing");
  const std::string* command = plan::string_member(*gate, "command");
  const json::Value* timeout = gate->find("timeoutMs");
  const json::Value* workspace = gate->find("workspace");
  const std::string* access = workspace != nullptr ? plan::string_member(*workspace, "access") : nullptr;
  // The request must repeat the frozen gate exactly. With timeoutMs 60000 in the plan, a request
  // for 30000 is refused, and so is a plan value that is missing or not an unsigned number. The
  // null tests come before the dereferences they guard.
  const bool matches = request.has_snapshot && frozen_node_kind(*gate) == "command_gate" && command != nullptr &&
                       *command == *request.command && timeout != nullptr && timeout->is_u64() &&
                       timeout->as_i64() == *request.timeout_ms && access != nullptr && *access == "read_only";
  if (!matches) return refuse("tool approval differs from the frozen command_gate definition");
  // Stands in when the request brings no paths; being static, it outlives the reference bound to
  // it below.
  static const CommandWorkspacePaths kNoPaths;
  const CommandWorkspacePaths& paths = request.workspace_paths != nullptr ? *request.workspace_paths : kNoPaths;
  // Here the step is the command gate itself, so there is no writer to relate it to and the edge
  // checks are skipped.
  if (request.binding_key == request.step_id) {
    return validate_command_workspace(connection, run.project_path, attempt, CommandWorkspaceMode::kStandalone,
                                      *request.cwd, paths);
  }
  constexpr std::string_view kIneligible = "command gate is not an eligible pre-merge frontier for this writer";
  if (!plan::is_writer(step_node)) return refuse(kIneligible);
  QZ_TRY(const bool frontier, in_pre_merge_frontier(run.plan, request.step_id, request.binding_key, edges));
  if (!frontier) return refuse(kIneligible);
  QZ_TRY(const bool foreign, has_foreign_writer_upstream(run.plan, request.step_id, request.binding_key, edges));
  if (foreign) return refuse(kIneligible);
  // Asked only once the gate is known to belong to this writer, so a gate that does not fit is
  // refused as ineligible rather than as not ready.
  QZ_TRY_VOID(require_gate_producers_succeeded(connection, run.id, request.step_id, request.binding_key, edges));
  return validate_command_workspace(connection, run.project_path, attempt, CommandWorkspaceMode::kFrontier,
                                    *request.cwd, paths);
}

}  // namespace

Result<void> check_step_approval_binding(storage::Connection& connection, const OrchestrationRun& run,
                                         const StepApprovalRequest& request) {
  QZ_TRY(const json::Value* step_node, find_frozen_plan_node(run.plan, request.step_id));
  // Step, attempt and edges are read before the kind is looked at, so a failure in one of them is
  // returned even for a kind that makes no use of it.
  QZ_TRY(const OrchestrationStepAttempt attempt,
         read_step_attempt(connection, run.id, request.step_id, {true, request.attempt}));
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  if (request.kind == "merge") return check_merge_binding(run, *step_node, request, edges);
  if (request.kind == "step") {
    // The step must approve itself: the key equals its own id and the node is an approval gate.
    if (request.binding_key == request.step_id && frozen_node_kind(*step_node) == "approval_gate") return {};
    return refuse("step approval must bind the exact authored approval_gate node");
  }
  if (request.kind == "tool") return check_tool_binding(connection, run, *step_node, attempt, request, edges);
  return refuse(fmt::format("unsupported bound approval kind {}", request.kind));
}

Result<void> require_latest_approval_attempt(storage::Connection& connection, std::string_view run_id,
                                             std::string_view step_id, std::int64_t attempt) {
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, step_id, {}));
  // The test is for equality, so with latest attempt 3 both 2 and 4 are refused.
  if (latest.attempt != attempt) {
    return refuse(fmt::format("approval attempt {} is stale for step {}; latest attempt is {}", attempt, step_id,
                              latest.attempt));
  }
  return {};
}

Result<void> require_gate_producers_succeeded(storage::Connection& connection, std::string_view run_id,
                                              std::string_view writer, std::string_view gate,
                                              const FrozenEdgeMaps& edges) {
  const auto producers = edges.predecessors.find(std::string(gate));
  // A gate with no entry among the predecessors has nothing to wait for and passes.
  if (producers == edges.predecessors.end()) return {};
  for (const std::string& producer : producers->second) {
    // The writer is skipped because the gate comes before its merge; asking it to have succeeded
    // already would block the gate for good.
    if (producer == writer) continue;
    // Only the latest attempt of each direct producer counts, so one that succeeded on attempt 1
    // and is running again as attempt 2 holds the gate back. The first producer that has not
    // succeeded ends the loop and is the one named.
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, producer, {}));
    if (latest.status != OrchestrationStepStatus::kSucceeded) {
      return refuse(fmt::format("gate {} is not ready because producer {} is {}", gate, producer,
                                step_status_text(latest.status)));
    }
  }
  return {};
}

}  // namespace qz::orchestration
