/*
 * Decides from stored records whether steps that claim success, or were skipped, may be relied on.
 * The frozen plan supplies a node's kind and the kind picks the proof, while a merge node is
 * judged by walking its ancestors instead. The dependency check and the run audit both go through
 * complete_and_proven, which leads to the single-step check; the barrier walk applies the same
 * proofs itself. The first step that does not hold ends the check with an error.
 */
#include "orchestration/terminal/completion_checks.hpp"

#include <fmt/format.h>

#include <deque>
#include <set>
#include <unordered_set>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/proofs/gate_step_proofs.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/retry/skip_authorization.hpp"
#include "orchestration/terminal/agent_completion_binding.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The proof of a succeeded attempt's kind; merges are left to the caller,
// which checks a barrier its own way.
Result<void> check_kind_proof(storage::Connection& connection, const OrchestrationRun& run,
                              const OrchestrationStepAttempt& succeeded, const json::Value& node,
                              std::string_view kind) {
  if (kind == "agent_task") {
    if (plan::is_writer(node)) {
      // Only whether the read succeeds matters here; the proof value itself is dropped, as in the
      // gate branches below.
      QZ_TRY(const WriterMergeProof proof, read_writer_merge_proof(connection, run.id, succeeded));
      (void)proof;
      return {};
    }
    return verify_agent_completion_proof(connection, run, succeeded);
  }
  if (kind == "review_gate") {
    QZ_TRY(const json::Value proof, prove_review_gate_step(connection, run, succeeded));
    (void)proof;
    return {};
  }
  if (kind == "command_gate") {
    QZ_TRY(const json::Value proof, prove_command_gate_step(connection, run, succeeded, node));
    (void)proof;
    return {};
  }
  // Reached without a test for approval_gate: whatever gets this far is treated as one. Callers
  // therefore filter with is_proven_kind first, and a kind added there needs its own branch above
  // this line.
  QZ_TRY(const json::Value proof, prove_approval_gate_step(connection, run, succeeded));
  (void)proof;
  return {};
}

// The kinds check_kind_proof can handle. A merge is left out because both callers send it to
// check_merge_barrier before they ask here.
bool is_proven_kind(std::string_view kind) {
  return kind == "agent_task" || kind == "review_gate" || kind == "command_gate" || kind == "approval_gate";
}

// A latest attempt that counts as done: succeeded with its proof, or
// skipped with authority. Any other status is the caller's refusal.
Result<bool> complete_and_proven(storage::Connection& connection, const OrchestrationRun& run,
                                 const OrchestrationStepAttempt& latest) {
  if (latest.status == OrchestrationStepStatus::kSucceeded) {
    // A missing proof leaves as an error and not as false, so callers can word false as a step
    // that has not finished.
    QZ_TRY_VOID(check_v2_success_proof(connection, run, latest));
    return true;
  }
  if (latest.status == OrchestrationStepStatus::kSkipped) {
    QZ_TRY_VOID(authorize_v2_skip(connection, run, latest.node_id));
    return true;
  }
  return false;
}

}  // namespace

// Takes the kind from the frozen plan, not from the attempt. It does not look at the attempt's
// status, so the caller must already have seen that it is succeeded.
Result<void> check_v2_success_proof(storage::Connection& connection, const OrchestrationRun& run,
                                    const OrchestrationStepAttempt& succeeded) {
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, succeeded.node_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  if (!kind)
    return fail(invalid_orchestration_request(fmt::format("V2 node {} has no terminal kind", succeeded.node_id)));
  // Tested before is_proven_kind, which would refuse a merge as unsupported.
  if (*kind == "merge") return check_merge_barrier(connection, run, succeeded.node_id);
  if (!is_proven_kind(*kind)) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 node {} has unsupported terminal kind {}", succeeded.node_id, *kind)));
  }
  return check_kind_proof(connection, run, succeeded, *node, *kind);
}

// Looks at the direct dependencies in the node's own list and stops at the first that is not done.
// An empty list passes, so a root node is ready at once, but a missing list is an error.
Result<void> check_v2_dependencies_ready(storage::Connection& connection, const OrchestrationRun& run,
                                         std::string_view node_id) {
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, node_id));
  const json::Value* dependencies = node->find("dependencies");
  if (dependencies == nullptr || !dependencies->is_array()) {
    return fail(invalid_orchestration_request(fmt::format("V2 node {} has no dependency list", node_id)));
  }
  for (const json::Value& dependency : *dependencies->as_array()) {
    const std::string* id = dependency.as_string();
    if (id == nullptr) {
      return fail(invalid_orchestration_request(fmt::format("V2 node {} has an invalid dependency id", node_id)));
    }
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, *id, {}));
    QZ_TRY(const bool done, complete_and_proven(connection, run, latest));
    if (!done) {
      return fail(invalid_orchestration_request(fmt::format("V2 node {} is not ready because dependency {} is {}",
                                                            node_id, *id, step_status_text(latest.status))));
    }
  }
  return {};
}

// Walks the predecessor edges backwards, breadth first, over the whole upstream. For a plan a,
// then b, then merge m, the queue starts as b; b is checked and a is queued, a is checked, and the
// empty queue lets the barrier pass. The attempt of the merge node itself is not read.
Result<void> check_merge_barrier(storage::Connection& connection, const OrchestrationRun& run,
                                 std::string_view merge_id) {
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));
  const auto direct = edges.predecessors.find(std::string(merge_id));
  // With nothing upstream the loop below would pass without checking anything, so such a barrier
  // is refused.
  if (direct == edges.predecessors.end() || direct->second.empty()) {
    return fail(
        invalid_orchestration_request(fmt::format("merge barrier {} has no frozen upstream authority", merge_id)));
  }
  std::deque<std::string> queue(direct->second.begin(), direct->second.end());
  std::unordered_set<std::string> visited;
  while (!queue.empty()) {
    std::string ancestor = std::move(queue.front());
    queue.pop_front();
    // Where b and c both follow a, a is queued twice; the second copy is dropped here before it
    // costs any reads.
    if (!visited.insert(ancestor).second) continue;
    QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, ancestor));
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, ancestor, {}));
    if (latest.status == OrchestrationStepStatus::kSucceeded) {
      const std::optional<std::string_view> kind = frozen_node_kind(*node);
      if (!kind) {
        return fail(
            invalid_orchestration_request(fmt::format("merge barrier {} ancestor {} has no kind", merge_id, ancestor)));
      }
      if (*kind == "merge") {
        // The recursive call also refuses a nested merge that has no predecessors, which this walk
        // alone would let through. It keeps its own visited set, so the ancestors it checks are
        // checked again when this walk reaches them.
        QZ_TRY_VOID(check_merge_barrier(connection, run, ancestor));
      } else if (is_proven_kind(*kind)) {
        QZ_TRY_VOID(check_kind_proof(connection, run, latest, *node, *kind));
      } else {
        return fail(invalid_orchestration_request(
            fmt::format("merge barrier {} has unsupported ancestor kind {}", merge_id, *kind)));
      }
    } else if (latest.status == OrchestrationStepStatus::kSkipped) {
      QZ_TRY_VOID(authorize_v2_skip(connection, run, ancestor));
    } else {
      return fail(invalid_orchestration_request(fmt::format("merge barrier {} has incomplete ancestor {} ({})",
                                                            merge_id, ancestor, step_status_text(latest.status))));
    }
    // Done for skipped ancestors as well as succeeded ones, so a skip does not hide unfinished
    // work further up.
    const auto further = edges.predecessors.find(ancestor);
    if (further != edges.predecessors.end()) queue.insert(queue.end(), further->second.begin(), further->second.end());
  }
  return {};
}

Result<void> audit_v2_run_success(storage::Connection& connection, const OrchestrationRun& run) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return {};
  const json::Value* nodes = run.plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) {
    return fail(invalid_orchestration_request("frozen V2 plan has no node list"));
  }
  // An ordered set, so it can be compared directly with the stored ids, and the loop at the end
  // reports the first unfinished node in id order, not plan order.
  std::set<std::string> plan_ids;
  for (const json::Value& node : *nodes->as_array()) {
    const std::string* id = plan::string_member(node, "id");
    if (id == nullptr) return fail(invalid_orchestration_request("frozen V2 node has no id"));
    plan_ids.insert(*id);
  }
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 terminal node audit failed: ", "Read V2 terminal node audit failed: ",
      "Decode V2 terminal node audit failed: "};
  QZ_TRY(const std::vector<std::string> durable,
         storage::query_list(
             connection, "SELECT DISTINCT node_id FROM orchestration_step_attempts WHERE run_id = ?1", kSentences,
             [](const storage::Row& row) { return row.text(0); }, run.id));
  // Differences count both ways. With plan nodes a and b, stored steps a, b and c are refused
  // because c is not in the plan, and a alone is refused because b has no attempt. Retries do no
  // harm, since DISTINCT folds the attempts of a step into one id.
  if (std::set<std::string>(durable.begin(), durable.end()) != plan_ids) {
    return fail(
        invalid_orchestration_request("V2 run cannot succeed because durable step ids differ from its frozen plan"));
  }
  // Runs after the comparison, so each id here is known to have at least one stored attempt to
  // read.
  for (const std::string& id : plan_ids) {
    QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, id, {}));
    QZ_TRY(const bool done, complete_and_proven(connection, run, latest));
    if (!done) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 run cannot succeed while node {} is {}", id, step_status_text(latest.status))));
    }
  }
  return {};
}

}  // namespace qz::orchestration
