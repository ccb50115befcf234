/*
 * Adds and reads usage figures without letting one leave the range that can be stored. A sum that
 * would overflow becomes an empty result or an error, never a wrapped number. An unknown cost
 * makes the combined cost unknown, while token counts are still added.
 */
#include "orchestration/budget/usage_ranges.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/app_error.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kTerminalUsageContext = "Aggregate V2 terminal usage failed: ";

// Minus zero passes, as it is not less than zero; NaN and the infinities fail the first test.
bool in_cost_range(double cost) { return std::isfinite(cost) && !(cost < 0); }

}  // namespace

// Signed overflow is undefined in C++, so the builtin detects it. The largest 64-bit value plus 1
// gives an empty result, which callers must test. Negative operands are not refused here.
std::optional<std::int64_t> checked_token_sum(std::int64_t left, std::int64_t right) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(left, right, &sum)) return std::nullopt;
  return sum;
}

Result<AttestedCost> add_attested_cost(AttestedCost accumulated, AttestedCost further, std::string_view context) {
  // Unknown wins over any amount: 1.5 plus unknown is unknown, not 1.5. This is a successful
  // result, and no range check applies to it.
  if (!accumulated || !further) return AttestedCost{};
  const double sum = *accumulated + *further;
  if (!in_cost_range(sum))
    return fail(AppError::database(fmt::format("{}: cost exceeds finite durable range", context)));
  return AttestedCost{sum};
}

// The cost may end up unknown and the sum still succeed, but a token overflow fails the whole
// call, so no partly added total is returned.
Result<TerminalUsage> sum_terminal_usage(const TerminalUsage& attempt, const TerminalUsage& accumulated) {
  TerminalUsage total;
  if (attempt.cost_usd && accumulated.cost_usd) {
    const double sum = *accumulated.cost_usd + *attempt.cost_usd;
    if (!in_cost_range(sum)) {
      return fail(AppError::database(std::string(kTerminalUsageContext) + "cost exceeds finite durable range"));
    }
    total.cost_usd = sum;
  } else {
    total.cost_usd = std::nullopt;
  }
  const auto input = checked_token_sum(accumulated.input_tokens, attempt.input_tokens);
  if (!input) return fail(AppError::database(std::string(kTerminalUsageContext) + "input tokens exceed durable range"));
  const auto output = checked_token_sum(accumulated.output_tokens, attempt.output_tokens);
  if (!output) {
    return fail(AppError::database(std::string(kTerminalUsageContext) + "output tokens exceed durable range"));
  }
  total.input_tokens = *input;
  total.output_tokens = *output;
  return total;
}

Result<std::optional<std::int64_t>> read_usage_count(const json::Value& object,
                                                     std::pair<std::string_view, std::string_view> keys,
                                                     std::string_view label, std::string_view subject) {
  const json::Value* value = object.find(keys.first);
  // The second key is tried only when the first is absent. A first key with a bad value, null
  // included, is an error even if the second holds a good one.
  if (value == nullptr) value = object.find(keys.second);
  if (value == nullptr) return std::optional<std::int64_t>{};
  // Non-negative integers are held unsigned; minus zero is the one signed
  // integer that is not negative.
  const bool minus_zero = value->kind() == json::Value::Kind::kSigned && value->signed_unchecked() == 0;
  if (minus_zero) return std::optional<std::int64_t>{0};
  if (value->kind() != json::Value::Kind::kUnsigned) {
    return fail(AppError::database(
        fmt::format("Validate V2 terminal usage failed: {} for {} is not a non-negative integer", label, subject)));
  }
  const std::uint64_t count = value->unsigned_unchecked();
  // The unsigned value can reach twice the storable range, so the bound is tested before the cast:
  // 2^63 - 1 passes and 2^63 is refused.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(AppError::database(
        fmt::format("Validate V2 terminal usage failed: {} for {} exceeds durable range", label, subject)));
  }
  return std::optional<std::int64_t>{static_cast<std::int64_t>(count)};
}

}  // namespace qz::orchestration
