/*
 * Answers reachability questions about a writer and a gate by walking a frozen plan's edges
 * breadth-first, and combines them to name the writers a gate verifies. Each question gives walk a
 * visitor that decides per node whether to stop, to go on past it or to leave its neighbours
 * unexplored. The forward questions follow successors, the foreign-writer question follows
 * predecessors. list_gate_writers reads the edges once and puts each writer through the frontier
 * test, then the foreign-writer test.
 */
#include "orchestration/proofs/frozen_gate_analyses.hpp"

#include <deque>
#include <string>
#include <unordered_set>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration {
namespace {

using Lists = std::unordered_map<std::string, std::vector<std::string>>;

// Breadth-first from the neighbours of `start`; `visit` answers true (stop
// with yes), false (go on past the node) or nothing (do not expand it).
template <class Visit>
Result<bool> walk(const Lists& lists, std::string_view start, Visit&& visit) {
  std::deque<std::string> queue;
  const auto push_neighbours = [&](const std::string& id) {
    const auto found = lists.find(id);
    if (found != lists.end()) queue.insert(queue.end(), found->second.begin(), found->second.end());
  };
  // The start is not visited itself unless a cycle leads back to it.
  push_neighbours(std::string(start));
  std::unordered_set<std::string> visited;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // A node reached along two paths is queued twice but visited once, which also ends the walk
    // when the edges form a cycle.
    if (!visited.insert(id).second) continue;
    QZ_TRY(const std::optional<bool> step, visit(id));
    // An empty step equals neither true nor false, so it passes both tests and the node's
    // neighbours stay out of the queue.
    if (step == true) return true;
    if (step == false) push_neighbours(id);
  }
  return false;
}

}  // namespace

bool is_frozen_gate_kind(std::optional<std::string_view> kind) {
  return kind == "review_gate" || kind == "command_gate" || kind == "approval_gate";
}

Result<bool> reaches_before_merge(const json::Value& plan, std::string_view writer, std::string_view target,
                                  const FrozenEdgeMaps& edges) {
  return walk(edges.successors, writer, [&](const std::string& id) -> Result<std::optional<bool>> {
    // Tested before the kind, so a target that is itself a merge node still counts as reached.
    if (id == target) return std::optional<bool>{true};
    QZ_TRY(const json::Value* node, find_frozen_plan_node(plan, id));
    if (frozen_node_kind(*node) == "merge") return std::optional<bool>{};
    return std::optional<bool>{false};
  });
}

Result<bool> in_pre_merge_frontier(const json::Value& plan, std::string_view writer, std::string_view gate,
                                   const FrozenEdgeMaps& edges) {
  return walk(edges.successors, writer, [&](const std::string& id) -> Result<std::optional<bool>> {
    QZ_TRY(const json::Value* node, find_frozen_plan_node(plan, id));
    const std::optional<std::string_view> kind = frozen_node_kind(*node);
    if (kind == "merge") return std::optional<bool>{};
    // Any gate ends its branch: with writer -> g1 -> g2, g1 is in the frontier and g2 is not,
    // unless another path reaches g2 through ordinary nodes.
    if (is_frozen_gate_kind(kind)) return id == gate ? std::optional<bool>{true} : std::optional<bool>{};
    return std::optional<bool>{false};
  });
}

Result<bool> has_foreign_writer_upstream(const json::Value& plan, std::string_view writer, std::string_view gate,
                                         const FrozenEdgeMaps& edges) {
  std::unordered_set<std::string> ancestors;
  QZ_TRY(const bool unused, walk(edges.predecessors, writer, [&](const std::string& id) -> Result<std::optional<bool>> {
           ancestors.insert(id);
           return std::optional<bool>{false};
         }));
  (void)unused;  // the walk only gathers the writer's ancestors
  return walk(edges.predecessors, gate, [&](const std::string& id) -> Result<std::optional<bool>> {
    QZ_TRY(const json::Value* node, find_frozen_plan_node(plan, id));
    // With a -> w -> gate and b -> gate, all three being writers, a is an ancestor of w and is
    // passed over, while b makes the answer yes.
    if (id != writer && plan::is_writer(*node) && !ancestors.contains(id)) return std::optional<bool>{true};
    return std::optional<bool>{false};
  });
}

Result<std::vector<std::string>> list_gate_writers(const json::Value& plan, std::string_view gate) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) {
    return fail(invalid_orchestration_request("frozen plan has no node list"));
  }
  QZ_TRY(const FrozenEdgeMaps edges, read_frozen_plan_edges(plan));
  std::vector<std::string> writers;
  for (const json::Value& node : *nodes->as_array()) {
    const json::Value* id = node.find("id");
    if (id == nullptr || !id->is_string() || !plan::is_writer(node)) continue;
    // Both tests fail on an id the node list lacks, and that failure ends the whole listing
    // instead of dropping one writer.
    QZ_TRY(const bool frontier, in_pre_merge_frontier(plan, *id->as_string(), gate, edges));
    if (!frontier) continue;
    QZ_TRY(const bool foreign, has_foreign_writer_upstream(plan, *id->as_string(), gate, edges));
    if (!foreign) writers.push_back(*id->as_string());
  }
  return writers;
}

}  // namespace qz::orchestration
