#pragma once
// The native plan estimate: expected and maximum input tokens, output
// tokens, duration and cost of a plan, recomputed from its resolved nodes and
// waves. Sums are 64-bit float additions in node order (waves in wave
// order) without rounding, so the plan's `estimate` must carry the exact
// floats (two priced nodes of 0.1 and 0.2 give 0.30000000000000004).
// Refusals are invalid-request errors; the messages are listed with each
// function. Pure.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/app_error.hpp"
#include "core/result.hpp"
#include "orchestration/plan/plan_graph.hpp"

namespace qz::orchestration::plan {

// The eight keys, in the order the estimate is written and compared.
inline constexpr std::array<std::string_view, 8> kPlanEstimateKeys = {
    "expectedInputTokens",  "maximumInputTokens", "expectedOutputTokens", "maximumOutputTokens",
    "expectedDurationMs",   "maximumDurationMs",  "expectedCostUsd",      "maximumCostUsd",
};

// One value per key of kPlanEstimateKeys, nothing where it is unknown.
struct PlanEstimate {
  std::array<std::optional<double>, 8> values;
};

// Refuses "V2 aggregate plan estimate is not finite", "V2 plan estimate found
// invalid retry attempts", "V2 plan field id must be a non-empty string",
// "V2 aggregate cost estimate is not finite" and the errors of wave_duration.
Result<PlanEstimate> compute_plan_estimate(const json::Array& nodes, const json::Array& waves);

// The summed largest duration of each wave (times the attempt count when
// `with_attempts`). Refuses "V2 plan field nodeIds must be an array", "V2
// estimate wave contains a non-string node id", "V2 estimate wave references
// an unknown node", "V2 plan estimate found invalid retry attempts" and "V2
// aggregate duration estimate is not finite".
Result<double> wave_duration(const json::Array& waves, const NodeMap& nodes, bool with_attempts);

// A node's estimate under `key`: usable when it is a finite non-negative
// number; 0 otherwise.
struct EstimateNumber {
  bool usable = false;
  double value = 0;
};
[[nodiscard]] EstimateNumber estimate_number(const json::Value& node, std::string_view key);

// A token estimate as a reservation takes it: an integer from 0 to 2^63 - 1,
// else "V2 node {id} has no durable non-negative {key} estimate".
Result<std::int64_t> durable_token_estimate(const json::Value& node, std::string_view key, std::string_view node_id);

}  // namespace qz::orchestration::plan
