#pragma once
// Executor routes: the compiler's concrete agent choice for an agent_task or
// review_gate node, checked against what the definition authored, the run
// policy and the run budget. The first failed rule refuses with its
// invalid-request message, naming the node ("V2 node {id} route ...").

#include <string_view>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestration/plan/plan_graph.hpp"

namespace qz::orchestration::plan {

struct RouteContext {
  const json::Value& policy;           // the resolved run policy
  const json::Value& run_budget;       // the request's budget
  const json::Value& snapshot_budget;  // the definition snapshot's budget, an empty object when absent
};

// The route rules for node `node_id`: `definition_node` is its authored node,
// `authored` its authored executor object and `route` the resolved node's
// executor object. The route's `modelId` must be its own trimmed text: a
// private review runs only on the exact model, so one with surrounding white
// space could never be reviewed and is refused as "V2 node {id} route model
// is invalid". A cost ceiling needs an agent whose adapter reports cost.
Result<void> check_executor_route(std::string_view node_id, const json::Value& definition_node,
                                  const json::Value& authored, const json::Value& route, const RouteContext& context);

// For every definition node marked independentFromDependencies, no node of
// its incoming set (authored dependencies and the writers scheduled before
// it) may be routed to its agent. `resolved` maps ids to resolved nodes.
// Refuses "V2 independent node {id} has no route" and "V2 node {id} is not
// independent from dependency {dependency}".
Result<void> check_route_independence(const json::Array& definition_nodes, const NodeMap& resolved,
                                      const Adjacency& incoming);

}  // namespace qz::orchestration::plan
