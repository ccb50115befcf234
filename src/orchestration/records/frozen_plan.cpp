/*
 * Reads a run's stored plan JSON as a graph: it looks up nodes, builds edge maps, walks downstream
 * from a step and hands the graph to the plan functions that match writers with review gates.
 * Nothing is cached, so each call goes through the JSON again. The edge readers share
 * authored_edge_list and so agree on which list counts. read_frozen_nodes and
 * read_downstream_nodes trim node ids and refuse blank ones, while the other lookups compare ids
 * as stored. Node pointers and kind views refer into the plan, which must outlive them.
 */
#include "orchestration/records/frozen_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "core/json/writer.hpp"
#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_graph.hpp"
#include "orchestration/records/orchestration_run.hpp"

namespace qz::orchestration {
namespace frozen_plan_detail {

// /definitionSnapshot/edges when the plan has it (whatever it holds), else
// the top-level `edges`.
const json::Array* authored_edge_list(const json::Value& plan) {
  // Null means no usable list, and the callers turn it into an error. An empty array is not null,
  // so a plan without edges stays valid. A snapshot `edges` that is not an array gives null even
  // when the top-level list is good.
  const json::Value* snapshot = plan.find("definitionSnapshot");
  const json::Value* edges = snapshot != nullptr ? snapshot->find("edges") : nullptr;
  if (edges == nullptr) edges = plan.find("edges");
  return edges != nullptr ? edges->as_array() : nullptr;
}

AppError no_edge_list() { return invalid_orchestration_request("frozen plan has no authored edge list"); }

// The trimmed id of a node, or nothing when it is not a non-blank string.
std::optional<std::string> trimmed_node_id(const json::Value& node) {
  const json::Value* id = node.find("id");
  const std::string* text = id != nullptr ? id->as_string() : nullptr;
  if (text == nullptr) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The position counts from zero, as in "plan.nodes[0].id is required" for the first node.
AppError node_id_required(std::size_t position) {
  return invalid_orchestration_request(fmt::format("plan.nodes[{}].id is required", position));
}

}  // namespace frozen_plan_detail

// True means schema 2; false means schema 1 or a plan with no version at all. Anything else fails,
// including 3, a null or the string "2".
Result<bool> check_frozen_plan_schema(const OrchestrationRun& run) {
  const json::Value* version = run.plan.find("schemaVersion");
  if (version == nullptr) return false;
  // is_u64 has to come first, because the unchecked read relies on the value holding an unsigned
  // number.
  if (version->is_u64() && version->unsigned_unchecked() == 1) return false;
  if (version->is_u64() && version->unsigned_unchecked() == 2) return true;
  return fail(invalid_orchestration_request(
      fmt::format("unsupported frozen orchestration schemaVersion {}", json::to_string(*version))));
}

// The first node whose id equals node_id exactly wins, and nodes without a string id are passed
// over. On success the pointer is never null.
Result<const json::Value*> find_frozen_plan_node(const json::Value& plan, std::string_view node_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes != nullptr && nodes->is_array()) {
    for (const json::Value& node : *nodes->as_array()) {
      const json::Value* id = node.find("id");
      if (id != nullptr && id->as_string() != nullptr && *id->as_string() == node_id) return &node;
    }
  }
  return fail(invalid_orchestration_request(fmt::format("frozen plan has no node {}", node_id)));
}

std::optional<std::string_view> frozen_node_kind(const json::Value& node) {
  const json::Value* kind = node.find("kind");
  if (kind == nullptr || kind->as_string() == nullptr) return std::nullopt;
  return std::string_view(*kind->as_string());
}

// Gives copies in plan order, independent of the JSON once returned. One bad node fails the whole
// read.
Result<std::vector<FrozenNode>> read_frozen_nodes(const json::Value& plan) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return fail(invalid_orchestration_request("plan.nodes must be an array"));
  const json::Array& list = *nodes->as_array();
  if (list.empty()) return fail(invalid_orchestration_request("plan.nodes must contain at least one node"));
  std::unordered_set<std::string> seen;
  seen.reserve(list.size());
  std::vector<FrozenNode> frozen;
  frozen.reserve(list.size());
  for (std::size_t position = 0; position < list.size(); ++position) {
    const json::Value& node = list[position];
    auto id = frozen_plan_detail::trimmed_node_id(node);
    if (!id) return fail(frozen_plan_detail::node_id_required(position));
    // Ids are compared after trimming, so "build" and " build " count as duplicates.
    if (!seen.insert(*id).second) return fail(invalid_orchestration_request("duplicate node id: " + *id));
    const json::Value* executor = node.find("executor");
    const json::Value* input = node.find("input");
    // `inputs` is read only when `input` is absent; an `input` that holds null still wins. A node
    // with neither gets an empty object, as does a missing executor.
    if (input == nullptr) input = node.find("inputs");
    frozen.push_back(FrozenNode{std::move(*id), executor != nullptr ? *executor : json::Value(json::Object{}),
                                input != nullptr ? *input : json::Value(json::Object{})});
  }
  return frozen;
}

// Keeps repeated edges and their authored order, and does not check that the ends name real nodes.
// Edges a to b and a to c give successors a: [b, c] and predecessors b: [a], c: [a]. A node
// without edges on one side has no entry in that map.
Result<FrozenEdgeMaps> read_frozen_plan_edges(const json::Value& plan) {
  const json::Array* edges = frozen_plan_detail::authored_edge_list(plan);
  if (edges == nullptr) return fail(frozen_plan_detail::no_edge_list());
  FrozenEdgeMaps maps;
  for (const json::Value& edge : *edges) {
    const json::Value* from = edge.find("from");
    if (from == nullptr || !from->is_string()) {
      return fail(invalid_orchestration_request("frozen plan contains an edge without from"));
    }
    const json::Value* to = edge.find("to");
    if (to == nullptr || !to->is_string()) {
      return fail(invalid_orchestration_request("frozen plan contains an edge without to"));
    }
    maps.successors[*from->as_string()].push_back(*to->as_string());
    maps.predecessors[*to->as_string()].push_back(*from->as_string());
  }
  return maps;
}

// Walks breadth first from the step along the authored edges. Every node id and every edge is
// checked before the walk, so a fault far from the step also fails the call.
Result<std::vector<std::string>> read_downstream_nodes(const json::Value& plan, std::string_view step_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return fail(invalid_orchestration_request("plan.nodes must be an array"));
  plan::IdSet ids;
  const json::Array& list = *nodes->as_array();
  for (std::size_t position = 0; position < list.size(); ++position) {
    auto id = frozen_plan_detail::trimmed_node_id(list[position]);
    if (!id) return fail(frozen_plan_detail::node_id_required(position));
    ids.insert(std::move(*id));
  }
  if (!ids.contains(step_id)) {
    return fail(invalid_orchestration_request(fmt::format("step {} does not exist in the persisted plan", step_id)));
  }
  const json::Array* edges = frozen_plan_detail::authored_edge_list(plan);
  if (edges == nullptr) return fail(frozen_plan_detail::no_edge_list());
  plan::Adjacency successors;
  for (std::size_t position = 0; position < edges->size(); ++position) {
    const json::Value& edge = (*edges)[position];
    const json::Value* from = edge.find("from");
    if (from == nullptr || !from->is_string()) {
      return fail(invalid_orchestration_request(fmt::format("authored edge {}.from is required", position)));
    }
    const json::Value* to = edge.find("to");
    if (to == nullptr || !to->is_string()) {
      return fail(invalid_orchestration_request(fmt::format("authored edge {}.to is required", position)));
    }
    // The ends are taken as written while the ids were trimmed, so an end with spaces around it
    // counts as unknown.
    if (!ids.contains(*from->as_string()) || !ids.contains(*to->as_string())) {
      return fail(invalid_orchestration_request(
          fmt::format("authored plan edge {} -> {} references an unknown node", *from->as_string(), *to->as_string())));
    }
    successors[*from->as_string()].insert(*to->as_string());
  }
  // The start is queued but not marked as reached, so the result holds the step itself only when a
  // cycle leads back to it. With edges a to b, a to c, b to d and c to d, starting at a gives b,
  // c, d.
  plan::IdSet reached;
  std::deque<std::string> queue{std::string(step_id)};
  while (!queue.empty()) {
    const std::string current = std::move(queue.front());
    queue.pop_front();
    const auto next = successors.find(current);
    if (next == successors.end()) continue;
    for (const std::string& successor : next->second) {
      // Only a node reached for the first time is queued. This visits a shared successor once and
      // makes the walk end on a cycle.
      if (reached.insert(successor).second) queue.push_back(successor);
    }
  }
  // Sorting makes the answer independent of the set's own order.
  std::vector<std::string> sorted(reached.begin(), reached.end());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// Adds the step itself to its downstream nodes; the set absorbs it when a cycle has already
// brought it in.
Result<std::set<std::string>> downstream_closure(const json::Value& plan, std::string_view step_id) {
  QZ_TRY(std::vector<std::string> downstream, read_downstream_nodes(plan, step_id));
  std::set<std::string> closure(downstream.begin(), downstream.end());
  closure.emplace(step_id);
  return closure;
}

namespace {

// Converts the edge lists to the form the plan graph functions take. Nodes without an entry in the
// lists get none here either.
plan::Adjacency to_adjacency(const std::unordered_map<std::string, std::vector<std::string>>& lists) {
  plan::Adjacency adjacency;
  for (const auto& [from, targets] : lists) adjacency[from].insert(targets.begin(), targets.end());
  return adjacency;
}

// The map points at the array's own elements, so the array must outlive it. try_emplace keeps the
// first node of a repeated id, the same one find_frozen_plan_node would return.
plan::NodeMap plan_node_map(const json::Array& nodes) {
  plan::NodeMap node_map;
  for (const json::Value& node : nodes) {
    const json::Value* id = node.find("id");
    if (id != nullptr && id->is_string()) node_map.try_emplace(*id->as_string(), &node);
  }
  return node_map;
}

}  // namespace

// The edge maps must come from the same plan. A plan without a node array gives false here, where
// frozen_writers_of_gate fails.
bool is_eligible_review_gate(const json::Value& plan, const FrozenEdgeMaps& edges, std::string_view writer_id,
                             std::string_view gate_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array()) return false;
  return plan::is_eligible_review_frontier(writer_id, gate_id, plan_node_map(*nodes->as_array()),
                                           to_adjacency(edges.predecessors), to_adjacency(edges.successors));
}

// Writers come back in plan order, and a gate that judges none gives an empty list, not an error.
// This asks is_frozen_review_frontier, a different test from the one in is_eligible_review_gate,
// so the two answers should not be taken as interchangeable.
Result<std::vector<std::string>> frozen_writers_of_gate(const json::Value& plan, std::string_view gate_id) {
  const json::Value* nodes = plan.find("nodes");
  if (nodes == nullptr || !nodes->is_array())
    return fail(invalid_orchestration_request("frozen plan has no node list"));
  QZ_TRY(FrozenEdgeMaps maps, read_frozen_plan_edges(plan));
  const plan::NodeMap node_map = plan_node_map(*nodes->as_array());
  const plan::Adjacency outgoing = to_adjacency(maps.successors);
  const plan::Adjacency incoming = to_adjacency(maps.predecessors);
  std::vector<std::string> writers;
  for (const json::Value& node : *nodes->as_array()) {
    const json::Value* id = node.find("id");
    if (id == nullptr || !id->is_string()) continue;
    const json::Value* workspace = node.find("workspace");
    const json::Value* access = workspace != nullptr ? workspace->find("access") : nullptr;
    // Only a node whose workspace.access is exactly the string "write" can be a writer; a missing
    // or different value passes it over.
    if (access == nullptr || access->as_string() == nullptr || *access->as_string() != "write") continue;
    if (plan::is_frozen_review_frontier(*id->as_string(), gate_id, node_map, incoming, outgoing)) {
      writers.push_back(*id->as_string());
    }
  }
  return writers;
}

// A step the plan does not know counts as no gate: its lookup error is dropped and the search goes
// on. An empty list gives false.
bool any_gate_step(const std::vector<std::string>& step_ids, const json::Value& plan) {
  return std::any_of(step_ids.begin(), step_ids.end(), [&](const std::string& step_id) {
    auto node = find_frozen_plan_node(plan, step_id);
    if (!node) return false;
    const auto kind = frozen_node_kind(**node);
    // A node without a string kind leaves the optional empty, which equals neither name.
    return kind == "review_gate" || kind == "command_gate";
  });
}

}  // namespace qz::orchestration
