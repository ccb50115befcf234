#pragma once
// Where the gates of a frozen plan lie relative to a writer, walked
// breadth-first over the authored edges of a running run's plan, every node
// looked up in the plan's node list (an id the list does not hold fails as
// "frozen plan has no node {id}"). Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/records/frozen_plan.hpp"

namespace qz::orchestration {

// review_gate, command_gate or approval_gate.
[[nodiscard]] bool is_frozen_gate_kind(std::optional<std::string_view> kind);

// Whether `target` is reached from the writer's successors before any merge
// node (gates are passed through).
Result<bool> reaches_before_merge(const json::Value& plan, std::string_view writer, std::string_view target,
                                  const FrozenEdgeMaps& edges);

// Whether the gate is in the writer's pre-merge frontier: reached through
// ordinary nodes only, without passing another gate or a merge.
Result<bool> in_pre_merge_frontier(const json::Value& plan, std::string_view writer, std::string_view gate,
                                   const FrozenEdgeMaps& edges);

// Whether some writer other than this one, and not upstream of it, feeds the gate.
Result<bool> has_foreign_writer_upstream(const json::Value& plan, std::string_view writer, std::string_view gate,
                                         const FrozenEdgeMaps& edges);

// In authored order, the writers the gate verifies: those with the gate in
// their pre-merge frontier and no foreign writer feeding it. None: the gate
// stands alone.
Result<std::vector<std::string>> list_gate_writers(const json::Value& plan, std::string_view gate);

}  // namespace qz::orchestration
