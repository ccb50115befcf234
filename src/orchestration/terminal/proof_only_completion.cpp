/*
 * Builds the completion of a node that ran no agent, and separately grants the authority to write
 * one. The derivation finds the node in the run's frozen plan, lets its kind choose which proof to
 * gather, and wraps the resulting JSON document as output with zero usage. Merge barriers are
 * documented here from their predecessors' attempts, while the three gate kinds hand over to their
 * own provers. Authorization does not call the derivation: it checks the plan schema, then the
 * writer rule, then the success proof, and mints the authority last, so a failed check leaves
 * nothing to write with.
 */
#include "orchestration/terminal/proof_only_completion.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/proofs/gate_step_proofs.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/terminal/completion_checks.hpp"

namespace qz::orchestration {
namespace {

// The barrier's proof document: its direct predecessors in byte order, each
// with the number and status of its latest attempt.
Result<json::Value> merge_barrier_document(storage::Connection& connection, const OrchestrationRun& run,
                                           std::string_view merge_id) {
  // The barrier has to pass its own check first; the document below merely records statuses and
  // would list a failed predecessor without objecting.
  QZ_TRY_VOID(check_merge_barrier(connection, run, merge_id));
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  std::vector<std::string> predecessors;
  // A node missing from the edge map is treated as having no predecessors and gets an empty
  // dependencies array.
  if (const auto found = edges.predecessors.find(std::string(merge_id)); found != edges.predecessors.end()) {
    predecessors = found->second;
  }
  // Sorting makes the document independent of the edge order in the plan: b, a2, a10 becomes a10,
  // a2, b.
  std::sort(predecessors.begin(), predecessors.end());
  json::Array dependencies;
  for (const std::string& id : predecessors) {
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, id, {}));
    dependencies.push_back(
        json::Object{{"nodeId", id}, {"attempt", latest.attempt}, {"status", step_status_text(latest.status)}});
  }
  return json::Value(
      json::Object{{"kind", "merge_barrier"}, {"nodeId", merge_id}, {"dependencies", std::move(dependencies)}});
}

}  // namespace

Result<BackendStepCompletion> derive_proof_only_completion(storage::Connection& connection, const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& attempt) {
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  if (!kind) {
    return fail(
        invalid_orchestration_request(fmt::format("V2 node {} has no proof-only completion kind", attempt.node_id)));
  }
  json::Value document;
  if (*kind == "merge") {
    QZ_TRY(document, merge_barrier_document(connection, run, attempt.node_id));
  } else if (*kind == "review_gate") {
    QZ_TRY(document, prove_review_gate_step(connection, run, attempt));
  } else if (*kind == "command_gate") {
    QZ_TRY(document, prove_command_gate_step(connection, run, attempt, *node));
  } else if (*kind == "approval_gate") {
    QZ_TRY(document, prove_approval_gate_step(connection, run, attempt));
  } else if (*kind == "agent_task") {
    return fail(invalid_orchestration_request(
        fmt::format("V2 agent task {} cannot use proof-only gate completion", attempt.node_id)));
  } else {
    return fail(invalid_orchestration_request(
        fmt::format("V2 node {} has unsupported proof-only completion kind {}", attempt.node_id, *kind)));
  }
  BackendStepCompletion completion;
  completion.output = std::move(document);
  // A present 0.0 says the cost is known to be nothing; leaving it unset would read as unknown.
  completion.cost_usd = 0.0;
  completion.input_tokens = 0;
  completion.output_tokens = 0;
  return completion;
}

Result<std::optional<BackendCompletionAuthority>> authorize_proof_only_completion(
    storage::Connection& connection, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  // An empty optional is a success, so callers must tell it apart from both an error and a granted
  // authority.
  if (!v2) return std::optional<BackendCompletionAuthority>{};
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));
  if (plan::is_writer(*node) && attempt.status != OrchestrationStepStatus::kSucceeded) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 writer {} may succeed only inside the backend merge fence", attempt.node_id)));
  }
  QZ_TRY_VOID(check_v2_success_proof(connection, run, attempt));
  return std::optional<BackendCompletionAuthority>{mint_backend_completion_authority(run, attempt)};
}

}  // namespace qz::orchestration
