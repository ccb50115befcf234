#pragma once
// The ceilings of a run's frozen budget object that admission enforces.
// An absent key sets no ceiling for its dimension.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

// A non-negative JSON integer up to 2^63 - 1; anything else present (a
// fraction, a negative number, a string) fails with "V2 budget.{key}
// exceeds the durable integer range".
Result<std::optional<std::int64_t>> check_budget_integer(const json::Value& budget, std::string_view key);

// A finite non-negative JSON number; else "V2 budget.maxCostUsd is invalid".
Result<std::optional<double>> read_budget_cost_ceiling(const json::Value& budget);

}  // namespace qz::orchestration
