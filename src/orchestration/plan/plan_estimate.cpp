/*
 * Adds up a plan's tokens, duration and cost from the estimates of its nodes, each as an expected
 * figure and a maximum that multiplies by the retry attempts. A measure whose inputs are
 * incomplete is left unset rather than given as a partial sum, while malformed data or a sum that
 * overflows refuses the whole estimate. compute_plan_estimate first decides which measures are
 * known, then sums tokens over the nodes, duration over the waves and cost over the priced nodes.
 * durable_token_estimate stands apart and reads one node's token figure as an exact integer.
 */
#include "orchestration/plan/plan_estimate.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/white_space.hpp"
#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {
namespace {

// Indexes into PlanEstimate::values, the expected figure directly before the maximum of the same
// measure. The enum is unscoped so that its names serve as indexes without a cast.
enum Key : std::size_t {
  kExpectedInput,
  kMaximumInput,
  kExpectedOutput,
  kMaximumOutput,
  kExpectedDuration,
  kMaximumDuration,
  kExpectedCost,
  kMaximumCost,
};

// Returns a double because the count is only used as a factor for double estimates. The integer
// test must precede unsigned_unchecked, and a node without a retry object refuses instead of
// counting as one attempt.
Result<double> attempt_count(const json::Value& node) {
  const json::Value* retry = node.find("retry");
  const json::Value* attempts = retry != nullptr ? retry->find("maxAttempts") : nullptr;
  if (attempts == nullptr || !is_non_negative_integer(*attempts)) {
    return refuse("V2 plan estimate found invalid retry attempts");
  }
  return static_cast<double>(attempts->unsigned_unchecked());
}

bool has_executor(const json::Value& node) {
  const json::Value* executor = node.find("executor");
  return executor != nullptr && !executor->is_null();
}

// Whether every node that runs on an executor has a usable estimate of `key`.
bool tokens_known(const json::Array& nodes, std::string_view key) {
  for (const json::Value& node : nodes) {
    // A node with no executor may lack a token estimate without making the sum unknown; a single
    // executor node without one does.
    if (!estimate_number(node, key).usable && has_executor(node)) return false;
  }
  return true;
}

// The expected and the maximum token sums of `key`, each its own pass.
Result<void> sum_tokens(const json::Array& nodes, std::string_view key, std::optional<double>& expected,
                        std::optional<double>& maximum) {
  // Two nodes of 1000 tokens with 2 attempts and 500 tokens with 1 attempt give 1500 expected and
  // 1000 * 2 + 500 = 2500 maximum. Finiteness is tested after each addition, since finite
  // estimates can still overflow together.
  double total = 0;
  for (const json::Value& node : nodes) {
    total += estimate_number(node, key).value;
    if (!std::isfinite(total)) return refuse("V2 aggregate plan estimate is not finite");
  }
  expected = total;
  total = 0;
  for (const json::Value& node : nodes) {
    QZ_TRY(const double attempts, attempt_count(node));
    total += estimate_number(node, key).value * attempts;
    if (!std::isfinite(total)) return refuse("V2 aggregate plan estimate is not finite");
  }
  maximum = total;
  return {};
}

// The node's cost in US dollars when it is priced.
std::optional<double> node_cost(const json::Value& node) {
  const json::Value* executor = node.find("executor");
  if (executor == nullptr || !executor->is_object()) return std::nullopt;
  const std::optional<double> input_price = finite_non_negative(executor->find("inputUsdPerMillionTokens"));
  const std::optional<double> output_price = finite_non_negative(executor->find("outputUsdPerMillionTokens"));
  const EstimateNumber input = estimate_number(node, "inputTokens");
  const EstimateNumber output = estimate_number(node, "outputTokens");
  if (!input_price || !output_price || !input.usable || !output.usable) return std::nullopt;
  // Prices are per million tokens, hence the division. At prices 3 and 15, 200000 input and 10000
  // output tokens cost (600000 + 150000) / 1000000 = 0.75.
  return (*input_price * input.value + *output_price * output.value) / 1000000;
}

}  // namespace

// A missing estimate object, a missing key and an unacceptable number all give the same default
// result. Callers that must tell known from unknown have to read `usable`; the sums read only
// `value`.
EstimateNumber estimate_number(const json::Value& node, std::string_view key) {
  const json::Value* estimate = node.find("estimate");
  const std::optional<double> value = finite_non_negative(estimate != nullptr ? estimate->find(key) : nullptr);
  if (!value) return {};
  return {.usable = true, .value = *value};
}

// Treats the nodes of a wave as running side by side and the waves as following one another, so it
// sums the longest node of each wave. Durations 300 and 500, then 200, give 700; if the 300 node
// has 2 attempts, its 600 becomes the longest and the maximum is 800. An empty wave adds nothing.
Result<double> wave_duration(const json::Array& waves, const NodeMap& nodes, bool with_attempts) {
  double total = 0;
  for (const json::Value& wave : waves) {
    double longest = 0;
    QZ_TRY(const json::Array* ids, array_field(wave, "nodeIds"));
    for (const json::Value& id : *ids) {
      const std::string* text = id.as_string();
      if (text == nullptr) return refuse("V2 estimate wave contains a non-string node id");
      const auto it = nodes.find(*text);
      if (it == nodes.end()) return refuse("V2 estimate wave references an unknown node");
      double duration = estimate_number(*it->second, "durationMs").value;
      if (with_attempts) {
        QZ_TRY(const double attempts, attempt_count(*it->second));
        duration *= attempts;
      }
      if (!std::isfinite(duration)) return refuse("V2 aggregate duration estimate is not finite");
      longest = std::max(longest, duration);
    }
    total += longest;
    if (!std::isfinite(total)) return refuse("V2 aggregate duration estimate is not finite");
  }
  return total;
}

Result<PlanEstimate> compute_plan_estimate(const json::Array& nodes, const json::Array& waves) {
  const bool input_known = tokens_known(nodes, "inputTokens");
  const bool output_known = tokens_known(nodes, "outputTokens");
  // Duration is stricter than tokens: a node without an executor also takes its place in a wave,
  // so one missing duration leaves both duration figures unset.
  bool duration_known = true;
  for (const json::Value& node : nodes) {
    if (!estimate_number(node, "durationMs").usable) duration_known = false;
  }

  PlanEstimate estimate;
  auto& values = estimate.values;
  if (input_known) QZ_TRY_VOID(sum_tokens(nodes, "inputTokens", values[kExpectedInput], values[kMaximumInput]));
  if (output_known) QZ_TRY_VOID(sum_tokens(nodes, "outputTokens", values[kExpectedOutput], values[kMaximumOutput]));

  // The map holds pointers into `nodes` and is used only within this call. It is built even when
  // durations are unknown, so a node without a valid id always refuses; for a repeated id the
  // first node is kept.
  NodeMap node_map;
  node_map.reserve(nodes.size());
  for (const json::Value& node : nodes) {
    QZ_TRY(const std::string_view id, required_text(node, "id"));
    node_map.try_emplace(std::string(id), &node);
  }
  if (duration_known) {
    QZ_TRY(values[kExpectedDuration], wave_duration(waves, node_map, false));
    QZ_TRY(values[kMaximumDuration], wave_duration(waves, node_map, true));
  }

  // Cost needs both token measures and a price for each node with an executor object. Nodes
  // without one are skipped, so a plan made only of those has a known cost of 0.
  bool cost_known = input_known && output_known;
  double expected_cost = 0;
  double maximum_cost = 0;
  for (const json::Value& node : nodes) {
    const std::optional<double> cost = node_cost(node);
    if (!cost) {
      const json::Value* executor = node.find("executor");
      if (executor != nullptr && executor->is_object()) cost_known = false;
      // The loop goes on after an unpriced node, so invalid attempts or an overflow in a later
      // priced node still refuse the plan.
      continue;
    }
    QZ_TRY(const double attempts, attempt_count(node));
    expected_cost += *cost;
    maximum_cost += *cost * attempts;
    if (!std::isfinite(expected_cost) || !std::isfinite(maximum_cost)) {
      return refuse("V2 aggregate cost estimate is not finite");
    }
  }
  if (cost_known) {
    values[kExpectedCost] = expected_cost;
    values[kMaximumCost] = maximum_cost;
  }
  return estimate;
}

// Stricter than estimate_number, which yields a double: the value must be an integer within the
// signed 64-bit range. That upper bound is what keeps the final cast from changing the number.
Result<std::int64_t> durable_token_estimate(const json::Value& node, std::string_view key, std::string_view node_id) {
  const json::Value* estimate = node.find("estimate");
  const json::Value* value = estimate != nullptr ? estimate->find(key) : nullptr;
  if (value == nullptr ||
      !is_integer_between(*value, 0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return refuse(fmt::format("V2 node {} has no durable non-negative {} estimate", node_id, key));
  }
  return static_cast<std::int64_t>(value->unsigned_unchecked());
}

}  // namespace qz::orchestration::plan
