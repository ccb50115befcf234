/*
 * Checks the arithmetic that adds up costs and token counts, and the reader that takes counts out
 * of a JSON report. Costs are optional, where empty means unknown, and a sum must stay finite and
 * non-negative. Token sums must fit a signed 64-bit integer. Failures carry a context text, so the
 * tests compare whole messages.
 */
#include "orchestration/budget/usage_ranges.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "core/json/parse.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

constexpr std::int64_t kMaxTokens = std::numeric_limits<std::int64_t>::max();

// One unknown part makes the whole cost unknown, whichever side it is on; treating it as 0 would
// understate the spending. Tokens are still added, so the second sum keeps its 1 input token.
TEST(UsageRanges, UnknownCostStaysUnknown) {
  EXPECT_THAT(add_attested_cost(std::nullopt, 0.5, "ctx"), HasValue(AttestedCost{}));
  auto total = sum_terminal_usage({.cost_usd = std::nullopt}, {.cost_usd = 1.0});
  ASSERT_TRUE(total.has_value());
  total = sum_terminal_usage({.cost_usd = 0.25, .input_tokens = 1}, *total);
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(total->cost_usd, std::nullopt);
  EXPECT_EQ(total->input_tokens, 1);
}

TEST(UsageRanges, CostsAndTokensStayInTheirDurableRange) {
  // The sum 0.1 - 0.25 is below zero and gets the same message as an overflow. The third argument
  // becomes the context in that message.
  EXPECT_THAT(add_attested_cost(0.1, -0.25, "Aggregate native review usage failed"),
              HasError("Database error: Aggregate native review usage failed: cost exceeds finite durable range"));
  EXPECT_THAT(add_attested_cost(0.0, -0.0, "ctx"), HasValue(AttestedCost{0.0}));
  // Two maximal doubles add up to infinity, which is refused.
  EXPECT_THAT(sum_terminal_usage({.cost_usd = std::numeric_limits<double>::max()},
                                 {.cost_usd = std::numeric_limits<double>::max()}),
              HasError("Database error: Aggregate V2 terminal usage failed: cost exceeds finite durable range"));

  // Both counters have room for exactly 10 more, so adding 10 lands on the maximum and 11 is one
  // too many. Input and output are tried separately because each has its own message.
  const TerminalUsage near_max{.cost_usd = 0.0, .input_tokens = kMaxTokens - 10, .output_tokens = kMaxTokens - 10};
  auto fits = sum_terminal_usage({.input_tokens = 10}, near_max);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->input_tokens, kMaxTokens);
  EXPECT_THAT(sum_terminal_usage({.input_tokens = 11}, near_max),
              HasError("Database error: Aggregate V2 terminal usage failed: input tokens exceed durable range"));
  EXPECT_THAT(sum_terminal_usage({.output_tokens = 11}, near_max),
              HasError("Database error: Aggregate V2 terminal usage failed: output tokens exceed durable range"));
}

TEST(UsageRanges, ReportCountsAreNonNegativeIntegers) {
  // The first key wins when both are present; the second is a fallback.
  const std::pair<std::string_view, std::string_view> keys{"outputTokens", "output_tokens"};
  auto read = [&](std::string_view text) {
    return read_usage_count(*json::parse(text), keys, "review output tokens", "exec-1");
  };
  EXPECT_THAT(read(R"({"outputTokens":7,"output_tokens":9})"), HasValue(std::optional<std::int64_t>{7}));
  EXPECT_THAT(read(R"({"output_tokens":9})"), HasValue(std::optional<std::int64_t>{9}));
  // A report without either key succeeds with an empty count, which keeps "not reported" apart
  // from both zero and an error.
  EXPECT_THAT(read(R"({"inputTokens":9})"), HasValue(std::optional<std::int64_t>{}));
  // The JSON type matters, not just the value: 12.0 is refused although it is a whole number.
  for (std::string_view bad : {R"({"outputTokens":12.0})", R"({"outputTokens":-1})", R"({"outputTokens":"12"})"}) {
    EXPECT_THAT(read(bad), HasError("Database error: Validate V2 terminal usage failed: review output tokens for "
                                    "exec-1 is not a non-negative integer"))
        << bad;
  }
  // This number is 2^63, one above the signed maximum. It is a valid non-negative integer, so it
  // gets the range message instead.
  EXPECT_THAT(read(R"({"outputTokens":9223372036854775808})"),
              HasError("Database error: Validate V2 terminal usage failed: review output tokens for exec-1 exceeds "
                       "durable range"));
}

}  // namespace
}  // namespace qz::orchestration
