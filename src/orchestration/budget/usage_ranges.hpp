#pragma once
// Range guards for recorded usage. Every cost and token count an attempt
// reports, and every sum of them, passes through these before it is stored
// or compared, so no stored usage is negative, infinite, not a number or
// outside the 64-bit integer range. Failures are storage-form errors
// ("<context>: <detail>"), never refused requests.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::orchestration {

// left + right; nothing when the sum leaves the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> checked_token_sum(std::int64_t left, std::int64_t right);

// A cost in US dollars; nullopt when it is unknown.
using AttestedCost = std::optional<double>;

// The sum, unknown as soon as either side is; a sum that is not finite or is
// negative fails with "<context>: cost exceeds finite durable range".
Result<AttestedCost> add_attested_cost(AttestedCost accumulated, AttestedCost further, std::string_view context);

struct TerminalUsage {
  AttestedCost cost_usd = 0.0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
};

// accumulated + attempt. Once the cost is unknown it stays unknown.
Result<TerminalUsage> sum_terminal_usage(const TerminalUsage& attempt, const TerminalUsage& accumulated);

// The count under the camel-case key, else the snake-case one; nothing when
// neither is present. Only a non-negative JSON integer up to 2^63 - 1 is a
// count: 12.0, -1 and "12" are not.
Result<std::optional<std::int64_t>> read_usage_count(const json::Value& object,
                                                     std::pair<std::string_view, std::string_view> keys,
                                                     std::string_view label, std::string_view subject);

}  // namespace qz::orchestration
