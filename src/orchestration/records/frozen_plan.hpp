#pragma once
// Readers of a run's frozen plan: the plan document stored unchanged in the
// run row when the run started, read back for the shape of the run (its
// nodes, their kinds, the authored edges, what lies downstream of a step,
// which writers a gate guards). Pure functions over the stored JSON.
//
// Two generations are stored: a schema-version-2 plan keeps its authored
// edges at /definitionSnapshot/edges, an older one (no schemaVersion, or 1)
// at the top-level `edges`. Both keep their nodes in `nodes`. Every failure
// is an invalid orchestration request.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

struct OrchestrationRun;

// One node as the run start creates its first step attempt from it.
struct FrozenNode {
  std::string id;        // trimmed
  json::Value executor;  // as stored, or an empty object when absent
  json::Value input;     // `input`, else `inputs`, else an empty object
};

// The authored edges: node id -> ids one edge away, in edge order,
// duplicates kept, texts as stored.
struct FrozenEdgeMaps {
  std::unordered_map<std::string, std::vector<std::string>> successors;
  std::unordered_map<std::string, std::vector<std::string>> predecessors;
};

// False for no schemaVersion or the integer 1, true for the integer 2; any
// other value fails with "unsupported frozen orchestration schemaVersion "
// and its compact JSON text.
Result<bool> check_frozen_plan_schema(const OrchestrationRun& run);

// The first node whose `id` equals `node_id` exactly (untrimmed); fails with
// "frozen plan has no node {id}".
Result<const json::Value*> find_frozen_plan_node(const json::Value& plan, std::string_view node_id);

// The node's `kind` when it is a string.
std::optional<std::string_view> frozen_node_kind(const json::Value& node);

Result<std::vector<FrozenNode>> read_frozen_nodes(const json::Value& plan);
Result<FrozenEdgeMaps> read_frozen_plan_edges(const json::Value& plan);

// Every node reachable from the step along authored edges, each once, in
// ascending byte order (the step itself only over a cycle).
Result<std::vector<std::string>> read_downstream_nodes(const json::Value& plan, std::string_view step_id);
// The step and everything downstream of it.
Result<std::set<std::string>> downstream_closure(const json::Value& plan, std::string_view step_id);

// In node order, the writers for which the gate is an eligible pre-merge
// gate: it verifies the writer's work before any merge, and no other writer
// that is not upstream of this one also feeds it.
Result<std::vector<std::string>> frozen_writers_of_gate(const json::Value& plan, std::string_view gate_id);

// Whether the writer may hand its private review to the gate over the plan's
// authored edges (the node kinds and accesses are the caller's to check).
bool is_eligible_review_gate(const json::Value& plan, const FrozenEdgeMaps& edges, std::string_view writer_id,
                             std::string_view gate_id);

// Whether some of the ids names a review_gate or command_gate of the plan;
// ids the plan does not hold are skipped.
bool any_gate_step(const std::vector<std::string>& step_ids, const json::Value& plan);

}  // namespace qz::orchestration
