/*
 * Answers reachability questions about a plan's nodes with breadth-first walks over adjacency
 * maps. Most queries give walk_until a test that ends the walk, or collect the whole reachable set
 * through reached_from. The frontier queries first run walk_frontier from a writer to find the
 * gates it meets, then gate_on_frontier inspects what feeds a gate from upstream.
 * find_writer_merge_paths has its own walk, since it must remember which gates a path has passed.
 * Nothing is kept between calls, and the queues and sets hold views into the caller's maps, which
 * must not change during a query.
 */
#include "orchestration/plan/plan_graph.hpp"

#include <deque>

#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration::plan {
namespace {

// An id without an entry gives null, which the walks treat as having no edges.
const IdSet* neighbours(const Adjacency& adjacency, std::string_view id) {
  const auto it = adjacency.find(id);
  return it == adjacency.end() ? nullptr : &it->second;
}

const json::Value* find_node(const NodeMap& nodes, std::string_view id) {
  const auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : it->second;
}

// Breadth-first from `start`'s neighbours until `stop` answers yes for an id.
template <class Stop>
bool walk_until(std::string_view start, const Adjacency& adjacency, Stop stop) {
  std::deque<std::string_view> queue;
  if (const IdSet* first = neighbours(adjacency, start)) queue.insert(queue.end(), first->begin(), first->end());
  std::unordered_set<std::string_view> visited;
  while (!queue.empty()) {
    const std::string_view id = queue.front();
    queue.pop_front();
    // The test runs before the visited check, so an id queued along two paths can be tested twice.
    // A stop function must therefore tolerate repeats, as the set insertion in reached_from does.
    if (stop(id)) return true;
    // Expanding an id only on its first visit is what ends the walk on a cycle.
    if (!visited.insert(id).second) continue;
    if (const IdSet* next = neighbours(adjacency, id)) queue.insert(queue.end(), next->begin(), next->end());
  }
  return false;
}

// Every id reached from `start`'s neighbours.
std::unordered_set<std::string_view> reached_from(std::string_view start, const Adjacency& adjacency) {
  std::unordered_set<std::string_view> reached;
  // Never answering yes makes the walk run until the queue is empty, so it visits everything
  // reachable.
  walk_until(start, adjacency, [&](std::string_view id) {
    reached.insert(id);
    return false;
  });
  return reached;
}

bool is_gate_kind(std::string_view kind) { return is_verification_gate_kind(kind) || kind == "approval_gate"; }

// The forward walk of a writer's frontier: the nodes met before any merge or
// gate, the gates it stops at, and the writer's ancestors.
struct FrontierWalk {
  std::unordered_set<std::string_view> region;
  std::vector<std::string_view> gates;
  std::unordered_set<std::string_view> writer_ancestors;
};

// Walks downstream from the writer and stops each path at its first merge or gate. For w -> t -> g
// -> u with g a review_gate, the region is {t}, the gates are [g], and u is not reached along that
// path.
FrontierWalk walk_frontier(std::string_view writer, const NodeMap& nodes, const Adjacency& incoming,
                           const Adjacency& outgoing) {
  FrontierWalk walk;
  std::unordered_set<std::string_view> visited;
  std::deque<std::string_view> queue;
  if (const IdSet* first = neighbours(outgoing, writer)) queue.insert(queue.end(), first->begin(), first->end());
  while (!queue.empty()) {
    const std::string_view id = queue.front();
    queue.pop_front();
    if (!visited.insert(id).second) continue;
    const json::Value* node = find_node(nodes, id);
    // An id with no node gets an empty kind, so it joins the region and is walked through like an
    // ordinary node.
    const std::string_view kind = node != nullptr ? node_kind(*node) : std::string_view();
    if (is_verification_gate_kind(kind)) {
      walk.gates.push_back(id);
      continue;
    }
    // Merges and approval gates end the path without being recorded; verification gates were
    // already taken above.
    if (kind == "merge" || is_gate_kind(kind)) continue;
    walk.region.insert(id);
    if (const IdSet* next = neighbours(outgoing, id)) queue.insert(queue.end(), next->begin(), next->end());
  }
  walk.writer_ancestors = reached_from(writer, incoming);
  return walk;
}

// Which direct inputs of the gate, besides the writer and its ancestors, may
// feed it: none for a verification gate; the nodes of the writer's walk too
// for the review a writer may hand its gate.
enum class GateInputs { kWriterOnly, kWriterAndWalk };

// Checks the gate from upstream in two steps: first its direct inputs, then every writer anywhere
// above it. With kWriterOnly, inputs that pass the first step are the writer or its ancestors, so
// all that lies above them is too. The second step matters for kWriterAndWalk, where a walked node
// may itself be fed by another writer.
bool gate_on_frontier(std::string_view writer, std::string_view gate, const FrontierWalk& walk, const NodeMap& nodes,
                      const Adjacency& incoming, GateInputs inputs) {
  if (const IdSet* dependencies = neighbours(incoming, gate)) {
    for (const std::string& dependency : *dependencies) {
      // For w -> t -> g, with t an ordinary node, t is in the region but is no ancestor of w. It
      // makes kWriterOnly refuse g, while kWriterAndWalk accepts t as an input.
      const bool walked = inputs == GateInputs::kWriterAndWalk && walk.region.contains(dependency);
      if (dependency != writer && !walked && !walk.writer_ancestors.contains(dependency)) {
        return false;
      }
    }
  }
  for (std::string_view upstream : reached_from(gate, incoming)) {
    if (upstream == writer || walk.writer_ancestors.contains(upstream)) continue;
    const json::Value* node = find_node(nodes, upstream);
    if (node != nullptr && is_writer(*node)) return false;
  }
  return true;
}

bool reaches_gate_on_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                              const Adjacency& incoming, const Adjacency& outgoing, GateInputs inputs) {
  const FrontierWalk walk = walk_frontier(writer, nodes, incoming, outgoing);
  for (std::string_view reached : walk.gates) {
    // A gate that lies behind another gate or a merge on every path is not in walk.gates, so the
    // answer is false even though the gate is reachable.
    if (reached == gate) return gate_on_frontier(writer, gate, walk, nodes, incoming, inputs);
  }
  return false;
}

}  // namespace

std::string_view node_kind(const json::Value& node) {
  const std::string* kind = string_member(node, "kind");
  return kind != nullptr ? std::string_view(*kind) : std::string_view();
}

bool is_verification_gate_kind(std::string_view kind) { return kind == "review_gate" || kind == "command_gate"; }

bool reaches(std::string_view start, std::string_view target, const Adjacency& adjacency) {
  return walk_until(start, adjacency, [&](std::string_view id) { return id == target; });
}

bool reaches_verification_gate(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency) {
  return walk_until(start, adjacency, [&](std::string_view id) {
    const json::Value* node = find_node(nodes, id);
    return node != nullptr && is_verification_gate_kind(node_kind(*node));
  });
}

bool reaches_writer(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency) {
  return walk_until(start, adjacency, [&](std::string_view id) {
    const json::Value* node = find_node(nodes, id);
    return node != nullptr && is_writer(*node);
  });
}

bool reaches_approval_gate(std::string_view start, const NodeMap& nodes, const Adjacency& adjacency) {
  return walk_until(start, adjacency, [&](std::string_view id) {
    const json::Value* node = find_node(nodes, id);
    return node != nullptr && node_kind(*node) == "approval_gate";
  });
}

bool writer_reachable_only_from(std::string_view a, std::string_view b, const NodeMap& nodes,
                                const Adjacency& adjacency) {
  const auto from_a = reached_from(a, adjacency);
  const auto from_b = reached_from(b, adjacency);
  for (std::string_view id : from_a) {
    // The set from_b lacks b itself unless b is on a cycle, so b needs its own test here.
    if (id == b || from_b.contains(id)) continue;
    const json::Value* node = find_node(nodes, id);
    if (node != nullptr && is_writer(*node)) return true;
  }
  return false;
}

// Depth-first search that leaves its marks in `visited`. A false answer for a marked id only says
// that it was expanded before, so start each question with an empty set; marks left from another
// one can hide a path.
bool depends_transitively(std::string_view a, std::string_view b, const Adjacency& incoming, IdSet& visited) {
  if (a == b) return true;
  const IdSet* dependencies = neighbours(incoming, a);
  if (dependencies == nullptr) return false;
  // Marking before the recursion keeps a cycle from recursing forever.
  if (!visited.emplace(a).second) return false;
  for (const std::string& dependency : *dependencies) {
    if (dependency == b || depends_transitively(dependency, b, incoming, visited)) return true;
  }
  return false;
}

bool is_frozen_verification_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                                     const Adjacency& incoming, const Adjacency& outgoing) {
  return reaches_gate_on_frontier(writer, gate, nodes, incoming, outgoing, GateInputs::kWriterOnly);
}

bool is_frozen_review_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                               const Adjacency& incoming, const Adjacency& outgoing) {
  return reaches_gate_on_frontier(writer, gate, nodes, incoming, outgoing, GateInputs::kWriterAndWalk);
}

// Looks for a second writer in the overlap of the writer's descendants and the gate's upstream
// nodes. For w1 -> w2 -> g, w1 is not eligible because w2 lies between, but w2 is: w1 is upstream
// of g without descending from w2.
bool is_eligible_review_frontier(std::string_view writer, std::string_view gate, const NodeMap& nodes,
                                 const Adjacency& incoming, const Adjacency& outgoing) {
  if (!reaches(writer, gate, outgoing)) return false;
  const auto descendants = reached_from(writer, outgoing);
  return !walk_until(gate, incoming, [&](std::string_view id) {
    if (id == writer || !descendants.contains(id)) return false;
    const json::Value* node = find_node(nodes, id);
    return node != nullptr && is_writer(*node);
  });
}

bool writer_has_frozen_frontier(std::string_view writer, const NodeMap& nodes, const Adjacency& incoming,
                                const Adjacency& outgoing) {
  const FrontierWalk walk = walk_frontier(writer, nodes, incoming, outgoing);
  // One walk serves all the gates, since it depends on the writer alone.
  for (std::string_view gate : walk.gates) {
    if (gate_on_frontier(writer, gate, walk, nodes, incoming, GateInputs::kWriterOnly)) return true;
  }
  return false;
}

bool any_frontier_writer(const std::vector<std::string>& ids, std::string_view gate, const NodeMap& nodes,
                         const Adjacency& incoming, const Adjacency& outgoing) {
  for (const std::string& id : ids) {
    const json::Value* node = find_node(nodes, id);
    // Ids that name no node, or a node that is not a writer, are skipped and do not fail the
    // query.
    if (node == nullptr || !is_writer(*node)) continue;
    if (is_frozen_verification_frontier(id, gate, nodes, incoming, outgoing)) return true;
  }
  return false;
}

// Searches over states of (id, verified, approved) rather than ids, because a merge may be reached
// both through a gate and around it. Merges are listed in the order they are first met, one entry
// each, whatever number of states reach them.
std::vector<WriterMergeReach> find_writer_merge_paths(std::string_view writer, const NodeMap& nodes,
                                                      const Adjacency& outgoing, bool require_merge_approval) {
  struct State {
    std::string_view id;
    bool verified;
    bool approved;
  };
  // One visited set per (verified, approved) pair.
  std::unordered_set<std::string_view> visited[2][2];
  std::vector<WriterMergeReach> merges;
  std::unordered_map<std::string_view, std::size_t> merge_index;
  std::deque<State> queue;
  if (const IdSet* first = neighbours(outgoing, writer)) {
    for (const std::string& id : *first) queue.push_back({id, false, false});
  }
  while (!queue.empty()) {
    State state = queue.front();
    queue.pop_front();
    // Approval is set only once verified is set, so an id is expanded at most three times:
    // unverified, verified, and verified with approval.
    if (!visited[state.verified][state.approved].insert(state.id).second) continue;
    const json::Value* node = find_node(nodes, state.id);
    const std::string_view kind = node != nullptr ? node_kind(*node) : std::string_view();
    if (kind == "merge") {
      // The map keeps an index, not a pointer, because growing `merges` can move its elements.
      auto [it, added] = merge_index.try_emplace(state.id, merges.size());
      if (added) merges.push_back({std::string(state.id), false, false});
      WriterMergeReach& reach = merges[it->second];
      // The flags are only ever raised, so one bad path marks the merge even if other paths pass
      // the gates.
      if (!state.verified) reach.unverified = true;
      if (require_merge_approval && !state.approved) reach.unapproved = true;
    }
    if (is_verification_gate_kind(kind)) state.verified = true;
    // An approval gate counts only after verification. The path writer -> approval_gate ->
    // review_gate -> merge leaves the merge unapproved when approval is required; with the two
    // gates swapped, neither flag is raised.
    if (kind == "approval_gate" && state.verified) state.approved = true;
    // The walk goes on past a merge with its state unchanged, so later merges are judged too.
    if (const IdSet* next = neighbours(outgoing, state.id)) {
      for (const std::string& id : *next) queue.push_back({id, state.verified, state.approved});
    }
  }
  return merges;
}

}  // namespace qz::orchestration::plan
