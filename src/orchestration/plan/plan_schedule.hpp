#pragma once
// The authored graph of a plan and its deterministic schedule, derived from
// the definition alone: dependencies from the authored edges plus the order
// the schedule imposes on writers whose workspaces conflict (in snapshot
// order unless the graph already orders them the other way), each node's
// `dependencies` and `dependents` lists, the topology rules that keep
// writers' work verified and approved before a merge, and the waves of at
// most `maxConcurrency` nodes. Refusals are invalid-request errors, the
// first failed rule's message ("V2 edge {id} ...", "V2 authored graph
// contains a dependency cycle", ...). Pure.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestration/plan/plan_graph.hpp"

namespace qz::orchestration::plan {

// Port name -> the port's `type` text as written.
using PortTypes = std::unordered_map<std::string, std::string, IdHash, std::equal_to<>>;
struct NodePorts {
  PortTypes inputs;
  PortTypes outputs;
};
using PortMaps = std::unordered_map<std::string, NodePorts, IdHash, std::equal_to<>>;
using IdLists = std::unordered_map<std::string, std::vector<std::string>, IdHash, std::equal_to<>>;

struct PlanGraph {
  std::vector<std::string> ids;  // definition node ids, snapshot order
  NodeMap definition_nodes;
  Adjacency incoming;          // authored and scheduled dependencies
  Adjacency outgoing;          // their dependents
  IdLists dependency_order;    // each node's `dependencies`
  IdLists dependents_order;    // each node's `dependents`
  Adjacency authored_incoming;  // before the writer schedule
  Adjacency authored_outgoing;
  std::vector<std::string> topological_order;
};

// Edges, required inputs, the writer schedule, the concurrency limit, the
// topological order and the dependents lists. The definition nodes' ids and
// ports were checked before; `resolved_ids` holds the plan's node ids.
Result<PlanGraph> derive_plan_graph(const json::Array& definition_nodes, const json::Array& edges,
                                    const IdSet& resolved_ids, const PortMaps& ports, const json::Value& policy);

// Review gates need a writer frontier; writers need verification; merges
// must not follow writers and, when merge approval is required, need an
// approval ancestor.
Result<void> check_plan_topology(const PlanGraph& graph, bool require_verification, bool require_merge_approval);

// The plan's `waves` must equal the schedule's and every node's `waveIndex`
// its wave's index. `resolved` maps ids to the plan's nodes.
Result<void> check_plan_waves(const PlanGraph& graph, const json::Value& plan, const NodeMap& resolved,
                              const json::Value& policy);

}  // namespace qz::orchestration::plan
