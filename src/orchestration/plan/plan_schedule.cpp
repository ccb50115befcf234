/*
 * Turns a plan's definition nodes and edges into a dependency graph and holds the plan's waves
 * against the ones that graph yields. derive_plan_graph comes first and fills a PlanGraph in
 * steps: authored edges, required inputs, a copy of the authored sets, the writer order, then the
 * topological order and dependents lists. The two checks read the result without changing it: the
 * topology rules walk the authored copies, the waves follow the incoming sets with the writer
 * order added. The first refusal ends the work, so the order of steps also decides which message
 * is reported.
 */
#include "orchestration/plan/plan_schedule.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <tuple>

#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"

namespace qz::orchestration::plan {
namespace {

// Looks a key up without inserting it; a missing key gives null, which callers turn into a
// refusal. With a const map the pointer is to const.
template <class Map>
auto* entry(Map& map, std::string_view id) {
  const auto it = map.find(id);
  return it == map.end() ? nullptr : &it->second;
}

// Adds `dependency` to the node's incoming set and, when new there, to its
// dependency order.
Result<void> add_dependency(PlanGraph& graph, std::string_view node, const std::string& dependency,
                            std::string_view incoming_message, std::string_view order_message) {
  IdSet* incoming = entry(graph.incoming, node);
  if (incoming == nullptr) return refuse(incoming_message);
  // Two edges may join the same nodes through different ports. The second finds the dependency
  // present and leaves the list alone, so the position set by the first edge stands.
  if (!incoming->insert(dependency).second) return {};
  std::vector<std::string>* order = entry(graph.dependency_order, node);
  if (order == nullptr) return refuse(order_message);
  order->push_back(dependency);
  return {};
}

// An edge's port name: absent gives nothing; anything but a non-empty string
// refuses.
Result<std::optional<std::string>> edge_port(const json::Value& edge, std::string_view key, std::string_view id) {
  const json::Value* value = edge.find(key);
  if (value == nullptr) return std::optional<std::string>();
  const std::string* text = value->as_string();
  if (text == nullptr || text->empty()) return refuse(fmt::format("V2 edge {} {} must be a non-empty string", id, key));
  return std::optional<std::string>(*text);
}

// Checks each edge in full before it touches the graph, then records it in both directions.
// `producers` collects (node, input) pairs for check_required_inputs, so an edge without ports
// orders its nodes but satisfies no input.
Result<void> add_authored_edges(PlanGraph& graph, const json::Array& edges, const IdSet& resolved_ids,
                                const PortMaps& ports, std::set<std::pair<std::string, std::string>>& producers) {
  IdSet edge_ids;
  // The port names are part of the key: a to b without ports and a to b through out/in are two
  // distinct edges, while a second a to b without ports is refused.
  std::set<std::tuple<std::string, std::string, std::optional<std::string>, std::optional<std::string>>> seen;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const json::Value& edge = edges[k];
    QZ_TRY(const std::string_view id, required_text(edge, "id"));
    // The raw member is tested, and dereferencing it relies on required_text having accepted the
    // same field just before.
    if (!is_trimmed(*string_member(edge, "id"))) {
      return refuse(fmt::format("V2 edge id at edges[{}] must not contain surrounding whitespace", k));
    }
    if (!edge_ids.emplace(id).second) return refuse(fmt::format("duplicate V2 edge id {}", id));
    QZ_TRY(const std::string_view from, required_text(edge, "from"));
    QZ_TRY(const std::string_view to, required_text(edge, "to"));
    if (!is_trimmed(*string_member(edge, "from")) || !is_trimmed(*string_member(edge, "to"))) {
      return refuse(fmt::format("V2 edge {} endpoints must not contain surrounding whitespace", id));
    }
    if (from == to) return refuse(fmt::format("V2 edge {} at edges[{}] cannot target its source", id, k));
    // These are the plan's node ids, whereas the graph's entries come from the definition. An id
    // known only to the plan passes here and is refused below as an inconsistent graph.
    if (!resolved_ids.contains(from) || !resolved_ids.contains(to)) {
      return refuse(fmt::format("V2 edge {} references an unknown endpoint", id));
    }
    QZ_TRY(std::optional<std::string> output, edge_port(edge, "output", id));
    QZ_TRY(std::optional<std::string> input, edge_port(edge, "input", id));
    // Past this point `output` having a value implies that `input` has one too, which the
    // dereferences of `input` below depend on.
    if (output.has_value() != input.has_value()) {
      return refuse(fmt::format("V2 edge {} must declare both output and input, or neither", id));
    }
    if (!seen.emplace(std::string(from), std::string(to), output, input).second) {
      return refuse(fmt::format("V2 edge {} duplicates an authored dependency", id));
    }
    if (output) {
      const NodePorts* source = entry(ports, from);
      const NodePorts* target = entry(ports, to);
      const std::string* output_type = source != nullptr ? entry(source->outputs, *output) : nullptr;
      if (output_type == nullptr) return refuse(fmt::format("V2 edge {} references unknown output {}.{}", id, from, *output));
      const std::string* input_type = target != nullptr ? entry(target->inputs, *input) : nullptr;
      if (input_type == nullptr) return refuse(fmt::format("V2 edge {} references unknown input {}.{}", id, to, *input));
      // Types match by exact text; there is no conversion or wildcard.
      if (*output_type != *input_type) {
        return refuse(fmt::format("V2 edge {} cannot connect {} to {}", id, *output_type, *input_type));
      }
      // One input takes one producer, but an output may feed several inputs, since the key names
      // the target side alone.
      if (!producers.emplace(std::string(to), *input).second) {
        return refuse(fmt::format("V2 input {}.{} has multiple producers", to, *input));
      }
    }
    QZ_TRY_VOID(add_dependency(graph, to, std::string(from), "V2 incoming graph is inconsistent",
                               "V2 dependency order is inconsistent"));
    IdSet* outgoing = entry(graph.outgoing, from);
    if (outgoing == nullptr) return refuse("V2 outgoing graph is inconsistent");
    outgoing->emplace(to);
  }
  return {};
}

// Relies on graph.ids[i] being the id of definition_nodes[i], which holds because
// derive_plan_graph appends one id per node in array order. A node whose `inputs` is absent or not
// an array is skipped.
Result<void> check_required_inputs(const PlanGraph& graph, const json::Array& definition_nodes,
                                   const std::set<std::pair<std::string, std::string>>& producers) {
  for (std::size_t i = 0; i < definition_nodes.size(); ++i) {
    const json::Array* inputs = definition_nodes[i].find("inputs") != nullptr
                                    ? definition_nodes[i].find("inputs")->as_array()
                                    : nullptr;
    if (inputs == nullptr) continue;
    const std::string& id = graph.ids[i];
    for (const json::Value& input : *inputs) {
      if (!input.is_object()) return refuse(fmt::format("V2 node {} input is invalid", id));
      const std::string* name = string_member(input, "name");
      if (name == nullptr) return refuse(fmt::format("V2 node {} input has no name", id));
      const json::Value* required = input.find("required");
      const json::Value* external = input.find("external");
      // Both flags lean towards demanding a producer: an input is required unless `required` is
      // exactly false, and external only if `external` is exactly true.
      const bool is_required = required == nullptr || required->as_bool() != std::optional<bool>(false);
      const bool is_external = external != nullptr && external->as_bool() == std::optional<bool>(true);
      if (is_required && !is_external && !producers.contains({id, *name})) {
        return refuse(fmt::format("V2 required input {}.{} has no producer", id, *name));
      }
    }
  }
  return {};
}

// Conflicting writers never run side by side: each pair is ordered, in
// snapshot order unless the later one already comes first.
Result<void> schedule_writers(PlanGraph& graph) {
  const std::size_t n = graph.ids.size();
  std::vector<const json::Value*> nodes(n, nullptr);
  std::vector<bool> writer(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    // Dereferenced without a test because derive_plan_graph has entered every id of the graph in
    // this map.
    nodes[i] = *entry(graph.definition_nodes, graph.ids[i]);
    writer[i] = is_writer(*nodes[i]);
  }
  // Scopes are read when a pair first needs them, so an invalid one is
  // reported only where the schedule looks at it.
  std::vector<std::optional<WriteScope>> scopes(n);
  // Reads a scope at most once and returns a pointer into `scopes`. The vector has its final size
  // from the start, so the first pointer of a pair stays valid while the second scope is read.
  auto scope_of = [&](std::size_t i) -> Result<const WriteScope*> {
    if (!scopes[i]) {
      QZ_TRY(WriteScope scope, node_write_scope(*nodes[i]));
      scopes[i] = std::move(scope);
    }
    return &*scopes[i];
  };
  // Each pair is visited once, and an order added for one pair counts for the next. Take
  // conflicting writers A, B, C in snapshot order, where A already depends on C: B is placed after
  // A; A keeps its dependency on C; then B is found to depend on C through A and gets C as a
  // direct dependency.
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (!writer[i] || !writer[j]) continue;
      QZ_TRY(const WriteScope* later, scope_of(i));
      QZ_TRY(const WriteScope* earlier, scope_of(j));
      if (!scopes_conflict(*later, *earlier)) continue;
      const std::string& a = graph.ids[i];
      const std::string& b = graph.ids[j];
      IdSet visited;
      // Adding the dependency that agrees with an existing path, or the opposite one when there is
      // no such path, closes no new cycle. An order that held only through other nodes becomes a
      // direct entry in `dependencies`.
      if (depends_transitively(b, a, graph.incoming, visited)) {
        QZ_TRY_VOID(add_dependency(graph, b, a, "V2 writer schedule is inconsistent",
                                   "V2 writer dependency order is inconsistent"));
      } else {
        QZ_TRY_VOID(add_dependency(graph, a, b, "V2 writer schedule is inconsistent",
                                   "V2 writer dependency order is inconsistent"));
      }
    }
  }
  return {};
}

// The result is at least 1. check_plan_waves steps by it, and a step of zero would never end its
// loop.
Result<std::uint64_t> max_concurrency(const json::Value& policy) {
  const json::Value* value = policy.find("maxConcurrency");
  if (value == nullptr || !is_positive_integer(*value)) return refuse("V2 maxConcurrency disappeared");
  return value->unsigned_unchecked();
}

// One round of the schedule: the ids not done whose dependencies all are.
std::vector<std::size_t> ready_ids(const PlanGraph& graph, const IdSet& done) {
  // Indices come out ascending, so nodes of one round keep snapshot order. `done` must not gain
  // ids during the scan, or a node could join the same round as its dependency.
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < graph.ids.size(); ++i) {
    const std::string& id = graph.ids[i];
    if (done.contains(id)) continue;
    // Needs an incoming entry for each id, even one without dependencies; derive_plan_graph
    // creates them empty.
    const IdSet& incoming = graph.incoming.find(id)->second;
    bool all_done = true;
    for (const std::string& dependency : incoming) {
      if (!done.contains(dependency)) {
        all_done = false;
        break;
      }
    }
    if (all_done) ready.push_back(i);
  }
  return ready;
}

// Repeats rounds of ready ids until all are placed, then builds the dependents lists from the
// finished order.
Result<void> order_topologically(PlanGraph& graph) {
  IdSet done;
  while (done.size() < graph.ids.size()) {
    const std::vector<std::size_t> ready = ready_ids(graph, done);
    // With ids left but none ready, no later round could make progress, so the remaining nodes lie
    // on a cycle or behind one.
    if (ready.empty()) return refuse("V2 authored graph contains a dependency cycle");
    for (std::size_t i : ready) {
      graph.topological_order.push_back(graph.ids[i]);
      done.insert(graph.ids[i]);
    }
  }
  // Walking in topological order fixes the order of each dependents list. With snapshot a, c, p,
  // where a depends on c and p, and c on p, the order is p, c, a, so p lists c before a. This pass
  // also brings the writer schedule into `outgoing`, which schedule_writers leaves untouched.
  for (const std::string& id : graph.topological_order) {
    for (const std::string& dependency : graph.dependency_order.find(id)->second) {
      IdSet* outgoing = entry(graph.outgoing, dependency);
      if (outgoing == nullptr) return refuse("V2 writer dependents are inconsistent");
      outgoing->insert(id);
      std::vector<std::string>* dependents = entry(graph.dependents_order, dependency);
      if (dependents == nullptr) return refuse("V2 dependent order is inconsistent");
      dependents->push_back(id);
    }
  }
  return {};
}

}  // namespace

// The graph keeps pointers into `definition_nodes`, so that array must outlive it and stay
// unmodified. Each node needs a string `id`, which is dereferenced here without a test.
Result<PlanGraph> derive_plan_graph(const json::Array& definition_nodes, const json::Array& edges,
                                    const IdSet& resolved_ids, const PortMaps& ports, const json::Value& policy) {
  PlanGraph graph;
  graph.ids.reserve(definition_nodes.size());
  for (const json::Value& node : definition_nodes) {
    std::string id(*string_member(node, "id"));
    graph.definition_nodes.emplace(id, &node);
    // Empty entries are made for all nodes up front, so a later failed lookup means an id outside
    // the definition, not a node without edges.
    graph.incoming.try_emplace(id);
    graph.outgoing.try_emplace(id);
    graph.dependency_order.try_emplace(id);
    graph.dependents_order.try_emplace(id);
    graph.ids.push_back(std::move(id));
  }
  std::set<std::pair<std::string, std::string>> producers;
  QZ_TRY_VOID(add_authored_edges(graph, edges, resolved_ids, ports, producers));
  QZ_TRY_VOID(check_required_inputs(graph, definition_nodes, producers));
  // Must be copied before schedule_writers: an order imposed between writers would otherwise look
  // like an authored path to the topology rules.
  graph.authored_incoming = graph.incoming;
  graph.authored_outgoing = graph.outgoing;
  QZ_TRY_VOID(schedule_writers(graph));
  // Only the check matters here and the value is dropped; a bad limit is thus refused ahead of a
  // cycle.
  QZ_TRY_VOID(max_concurrency(policy));
  QZ_TRY_VOID(order_topologically(graph));
  return graph;
}

// Goes through the nodes twice, so a failing review gate is reported before any writer or merge
// rule, wherever it stands in the snapshot.
Result<void> check_plan_topology(const PlanGraph& graph, bool require_verification, bool require_merge_approval) {
  const NodeMap& nodes = graph.definition_nodes;
  for (const std::string& id : graph.ids) {
    const json::Value* const* node = entry(nodes, id);
    if (node == nullptr) return refuse("V2 topology lost a definition node");
    if (node_kind(**node) == "review_gate" &&
        !any_frontier_writer(graph.ids, id, nodes, graph.authored_incoming, graph.authored_outgoing)) {
      return refuse(fmt::format("V2 review gate {} has no backend-attestable writer frontier", id));
    }
  }
  for (const std::string& id : graph.ids) {
    const json::Value* const* node = entry(nodes, id);
    if (node == nullptr) return refuse("V2 topology lost a definition node");
    QZ_TRY(const std::string_view kind, required_text(**node, "kind"));
    const bool writer = is_writer(**node);
    if (writer && require_verification) {
      if (!reaches_verification_gate(id, nodes, graph.authored_outgoing)) {
        return refuse(fmt::format("V2 writer {} has no downstream verification gate", id));
      }
      if (!writer_has_frozen_frontier(id, nodes, graph.authored_incoming, graph.authored_outgoing)) {
        return refuse(fmt::format("V2 writer {} has no executable frozen verification frontier", id));
      }
    }
    if (kind == "merge") {
      // Applies whatever the two flags say, unlike the approval rule after it.
      if (reaches_writer(id, nodes, graph.authored_incoming)) {
        return refuse(fmt::format("V2 merge node {} requires unsupported deferred integration", id));
      }
      if (require_merge_approval && !reaches_approval_gate(id, nodes, graph.authored_incoming)) {
        return refuse(fmt::format("V2 merge node {} has no authored approval ancestor", id));
      }
    }
    // Runs for each writer even if `require_verification` is off. A path that is both unverified
    // and unapproved is reported as unverified.
    if (writer) {
      for (const WriterMergeReach& reach :
           find_writer_merge_paths(id, nodes, graph.authored_outgoing, require_merge_approval)) {
        if (reach.unverified) {
          return refuse(fmt::format("V2 writer {} can reach merge {} without verification", id, reach.merge_id));
        }
        if (reach.unapproved) {
          return refuse(
              fmt::format("V2 writer {} can reach merge {} without post-verification approval", id, reach.merge_id));
        }
      }
    }
  }
  return {};
}

// Rebuilds the waves round by round and cuts each round into slices of at most `limit` ids. With a
// limit of 2, a round of 5 ready nodes gives waves of 2, 2 and 1, and the next round opens a new
// wave instead of filling the last one.
Result<void> check_plan_waves(const PlanGraph& graph, const json::Value& plan, const NodeMap& resolved,
                              const json::Value& policy) {
  QZ_TRY(const std::uint64_t limit, max_concurrency(policy));
  json::Array waves;
  // The keys are views of the strings in graph.ids, which is why `id` below is a reference and not
  // a local copy.
  std::unordered_map<std::string_view, std::uint64_t> wave_of;
  IdSet done;
  while (done.size() < graph.ids.size()) {
    const std::vector<std::size_t> ready = ready_ids(graph, done);
    if (ready.empty()) return refuse("V2 authored graph contains a dependency cycle");
    for (std::size_t start = 0; start < ready.size(); start += limit) {
      const std::uint64_t index = waves.size();
      json::Array ids;
      // `start` exceeds zero only when `limit` is smaller than the round, so a very large limit
      // does not overflow this sum.
      for (std::size_t k = start; k < ready.size() && k < start + limit; ++k) {
        const std::string& id = graph.ids[ready[k]];
        ids.emplace_back(id);
        wave_of.emplace(id, index);
      }
      waves.emplace_back(json::Object{{"index", index}, {"nodeIds", std::move(ids)}});
    }
    for (std::size_t i : ready) done.insert(graph.ids[i]);
  }
  const json::Value* plan_waves = plan.find("waves");
  // The whole value is compared, so an extra wave or the same ids in another order within a wave
  // is refused. `waves` is moved from here; the rest works from `wave_of`.
  if (plan_waves == nullptr || !(*plan_waves == json::Value(std::move(waves)))) {
    return refuse("V2 plan waves differ from the deterministic authored schedule");
  }
  // The map has no fixed order, so when several nodes carry a wrong index, which one the message
  // names is not determined. A node absent from `resolved` is refused in the same way.
  for (const auto& [id, index] : wave_of) {
    const json::Value* const* node = entry(resolved, id);
    const json::Value* wave_index = node != nullptr ? (*node)->find("waveIndex") : nullptr;
    if (wave_index == nullptr || !is_non_negative_integer(*wave_index) || wave_index->unsigned_unchecked() != index) {
      return refuse(fmt::format("V2 node {} waveIndex differs from the deterministic schedule", id));
    }
  }
  return {};
}

}  // namespace qz::orchestration::plan
