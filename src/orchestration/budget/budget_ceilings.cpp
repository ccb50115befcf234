/*
 * Reads optional limits out of a budget object, keeping an absent key, which is an empty result,
 * apart from an unusable value, which is an error.
 */
#include "orchestration/budget/budget_ceilings.hpp"

#include <fmt/format.h>

#include <limits>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration {

Result<std::optional<std::int64_t>> check_budget_integer(const json::Value& budget, std::string_view key) {
  const json::Value* value = budget.find(key);
  if (value == nullptr) return std::optional<std::int64_t>{};
  // The upper bound is what lets the value be read as a signed 64-bit integer below without
  // testing that conversion again.
  if (!plan::is_integer_between(*value, 0, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return fail(invalid_orchestration_request(fmt::format("V2 budget.{} exceeds the durable integer range", key)));
  }
  return std::optional<std::int64_t>{*value->as_i64()};
}

Result<std::optional<double>> read_budget_cost_ceiling(const json::Value& budget) {
  const json::Value* value = budget.find("maxCostUsd");
  if (value == nullptr) return std::optional<double>{};
  // A key present with a JSON null is not an absent key, so it is refused here and does not lift
  // the limit.
  const std::optional<double> ceiling = plan::finite_non_negative(value);
  if (!ceiling) return fail(invalid_orchestration_request("V2 budget.maxCostUsd is invalid"));
  return ceiling;
}

}  // namespace qz::orchestration
