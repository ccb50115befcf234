#pragma once
// The comparison of one resolved plan node with its definition node: every
// compiler-derived key (texts, ports, criteria, workspace, retry, time-out,
// failure policy, estimate, metadata, executor route, dependency lists)
// must be exactly what the definition, the resolved policy and the schedule
// give. Refusals name the node ("V2 node {id} retry differs from
// definitionSnapshot", ...).

#include <string_view>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestration/plan/plan_schedule.hpp"

namespace qz::orchestration::plan {

struct ResolvedNodeContext {
  const PlanGraph& graph;
  const json::Value& policy;           // resolved
  const json::Value& run_budget;       // the request's
  const json::Value& snapshot_budget;  // an empty object when the snapshot has none
};

Result<void> check_resolved_node(const json::Value& resolved, const ResolvedNodeContext& context);

}  // namespace qz::orchestration::plan
