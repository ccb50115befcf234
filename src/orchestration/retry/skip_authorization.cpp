/*
 * Decides whether a step of a schema-version-2 run may end as skipped, from the frozen plan and
 * the latest attempts of its nodes. Permission is looked for first: a failed ancestor with
 * skip_dependents, then any other failed node with stop_run. When neither is found the answer is a
 * refusal, and the remaining code only chooses its message. Failure policies are read from the
 * authored nodes in definitionSnapshot, while kind, edges and writer status come from the frozen
 * plan's own nodes.
 */
#include "orchestration/retry/skip_authorization.hpp"

#include <fmt/format.h>

#include <deque>
#include <unordered_set>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"

namespace qz::orchestration {
namespace {

// A node for which no policy is found counts as stop_run, so its failure can authorize the skip of
// any other node in the run.
std::string_view failure_policy(const json::Value& authored) {
  const std::string* policy = plan::string_member(authored, "failurePolicy");
  return policy != nullptr ? std::string_view(*policy) : std::string_view("stop_run");
}

// Only the latest attempt counts: a node that failed on attempt 1 and succeeded on attempt 2 is
// not failed.
Result<bool> latest_failed(storage::Connection& connection, const OrchestrationRun& run, std::string_view node_id) {
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run.id, node_id, {}));
  return latest.status == OrchestrationStepStatus::kFailed;
}

// Breadth-first over the ancestors of `node_id`, each once; `visit` answers
// whether the walk ends there.
template <class Visit>
Result<bool> walk_ancestors(const FrozenEdgeMaps& edges, std::string_view node_id, Visit&& visit) {
  std::deque<std::string> queue;
  const auto push_predecessors = [&](const std::string& id) {
    const auto found = edges.predecessors.find(id);
    if (found != edges.predecessors.end()) queue.insert(queue.end(), found->second.begin(), found->second.end());
  };
  // The walk starts from the predecessors, so `node_id` itself is not visited unless a cycle leads
  // back to it.
  push_predecessors(std::string(node_id));
  std::unordered_set<std::string> visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // A node reached by two paths is queued twice and the second copy is dropped here. With a
    // before b and c, and both before d, the walk from d holds [b, c], [c, a], [a, a], and a is
    // visited once. The same test ends the walk when the edges form a cycle.
    if (!visited.insert(id).second) continue;
    QZ_TRY(const bool ends, visit(id));
    if (ends) return true;
    push_predecessors(id);
  }
  return false;
}

}  // namespace

// The returned pointer refers into `plan` and must not outlive it. A missing snapshot, a node list
// that is no array and an unknown id all end in the same refusal.
Result<const json::Value*> find_authored_node(const json::Value& plan, std::string_view node_id) {
  const json::Value* snapshot = plan.find("definitionSnapshot");
  const json::Value* nodes = snapshot != nullptr ? snapshot->find("nodes") : nullptr;
  if (nodes != nullptr && nodes->is_array()) {
    for (const json::Value& node : *nodes->as_array()) {
      const std::string* id = plan::string_member(node, "id");
      if (id != nullptr && *id == node_id) return &node;
    }
  }
  return fail(invalid_orchestration_request(fmt::format("frozen definition has no authored node {}", node_id)));
}

Result<void> authorize_v2_skip(storage::Connection& connection, const OrchestrationRun& run, std::string_view step_id) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return {};
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, step_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  // The kind is demanded before the policies are consulted, so a node without one is refused even
  // if a failed ancestor would permit the skip.
  if (!kind) return fail(invalid_orchestration_request(fmt::format("V2 node {} has no kind", step_id)));
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(run.plan));

  // Distant ancestors count as well as direct predecessors. Each visited ancestor must have a
  // readable attempt and an authored node, failed or not; an error in either lookup ends the walk
  // and is returned instead of being taken as "no permission".
  QZ_TRY(const bool skipped_by_ancestor, walk_ancestors(edges, step_id, [&](const std::string& id) -> Result<bool> {
           QZ_TRY(const bool failed, latest_failed(connection, run, id));
           QZ_TRY(const json::Value* authored, find_authored_node(run.plan, id));
           return failed && failure_policy(*authored) == "skip_dependents";
         }));
  if (skipped_by_ancestor) return {};

  const json::Value* nodes = run.plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) {
    return fail(invalid_orchestration_request("frozen V2 plan has no node list"));
  }
  for (const json::Value& other : *nodes->as_array()) {
    const std::string* id = plan::string_member(other, "id");
    if (id == nullptr) return fail(invalid_orchestration_request("frozen V2 node has no id"));
    // A step's own failure does not authorize its own skip.
    if (*id == step_id) continue;
    QZ_TRY(const json::Value* authored, find_authored_node(run.plan, *id));
    // Testing the policy first spares the attempt read for nodes whose failure could not authorize
    // anything.
    if (failure_policy(*authored) != "stop_run") continue;
    QZ_TRY(const bool failed, latest_failed(connection, run, *id));
    if (failed) return {};
  }

  // A writer or merge gets this far only when neither permission above applied; with one of them
  // it may be skipped like any other node.
  if (plan::is_writer(*node) || kind == "merge") {
    return fail(invalid_orchestration_request(
        fmt::format("V2 {} node {} cannot be skipped because it carries integration authority", *kind, step_id)));
  }
  if (kind == "review_gate" || kind == "command_gate" || kind == "approval_gate") {
    std::string protected_writer;
    // The walk ends at the first writer met, one of those the fewest edges away, and that id goes
    // into the message.
    QZ_TRY(const bool guards_writer, walk_ancestors(edges, step_id, [&](const std::string& id) -> Result<bool> {
             QZ_TRY(const json::Value* ancestor, find_frozen_plan_node(run.plan, id));
             if (!plan::is_writer(*ancestor)) return false;
             protected_writer = id;
             return true;
           }));
    if (guards_writer) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 gate {} cannot be skipped because it protects writer {}", step_id, protected_writer)));
    }
  }
  return fail(
      invalid_orchestration_request(fmt::format("V2 node {} has no explicit frozen policy authorizing skip", step_id)));
}

}  // namespace qz::orchestration
