/*
 * Checks how a plan's cost, token and duration estimates are added up from JSON nodes and waves,
 * and when a figure has to stay unknown. Nodes are built from text by one helper and handed to
 * compute_plan_estimate together with the waves; durations follow the waves, while tokens and
 * costs are summed over the nodes. The last test covers the number and equality rules of the JSON
 * values themselves.
 */
#include "orchestration/plan/plan_estimate.hpp"

#include <bit>

#include "orchestration/plan/plan_fixture.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {
namespace {

using testing::parse_json;

// estimate and executor are raw JSON spliced in unquoted, and malformed text aborts the test
// program. The default executor is JSON null, so the node has no route: it adds no cost and may
// lack token estimates without making the totals unknown.
json::Value node(const char* id, const char* estimate, int attempts, const char* executor = "null") {
  return parse_json(std::string(R"({"id":")") + id + R"(","estimate":)" + estimate + R"(,"retry":{"maxAttempts":)" +
                    std::to_string(attempts) + R"(},"executor":)" + executor + "}");
}

constexpr const char* kPriced = R"({"inputUsdPerMillionTokens":3,"outputUsdPerMillionTokens":15})";

// A wave lasts as long as its longest node, attempts multiply each node before
// the maximum is taken, and costs add in node order without rounding.
TEST(PlanEstimateTest, SumsInNodeAndWaveOrder) {
  const json::Array nodes = {
      node("a", R"({"durationMs":1000,"inputTokens":2000,"outputTokens":1000})", 4, kPriced),
      node("b", R"({"durationMs":3000,"inputTokens":0,"outputTokens":0})", 1),
      node("c", R"({"durationMs":500})", 2),
  };
  const json::Array waves = *parse_json(R"([{"nodeIds":["a","b"]},{"nodeIds":["c"]}])").as_array();
  const Result<PlanEstimate> estimate = compute_plan_estimate(nodes, waves);
  ASSERT_TRUE(estimate.has_value()) << estimate.error().display();
  const auto& v = estimate->values;
  // Expected time is max(1000, 3000) + 500; attempts do not count here.
  EXPECT_EQ(v[4], 3500.0);  // expectedDurationMs
  EXPECT_EQ(v[5], 5000.0);  // maximumDurationMs: max(4000, 3000) + 1000
  // Only node a is priced: 2000 * 3 / 1e6 + 1000 * 15 / 1e6 = 0.006 + 0.015. Its four attempts
  // scale both the maximum cost and the maximum input tokens, 2000 * 4.
  EXPECT_EQ(v[6], 0.021);
  EXPECT_EQ(v[7], 0.021 * 4);
  EXPECT_EQ(v[1], 8000.0);
}

// 0.1 + 0.2 stays the float sum; an unpriced route makes both cost keys
// unknown while the token keys stay known; a missing token estimate on a
// route makes its token and cost keys unknown.
TEST(PlanEstimateTest, KnownnessAndExactFloats) {
  constexpr const char* kPerToken = R"({"inputUsdPerMillionTokens":1,"outputUsdPerMillionTokens":0})";
  const json::Array priced = {node("a", R"({"inputTokens":100000,"outputTokens":0})", 1, kPerToken),
                              node("b", R"({"inputTokens":200000,"outputTokens":0})", 1, kPerToken)};
  const json::Array no_waves;
  // Empty waves still give token and cost sums, since only durations need them.
  const Result<PlanEstimate> sum = compute_plan_estimate(priced, no_waves);
  ASSERT_TRUE(sum.has_value());
  // Comparing bits shows that the sum is the double 0.30000000000000004, one node's 0.1 plus the
  // other's 0.2, with no rounding to 0.3.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*sum->values[6]), std::bit_cast<std::uint64_t>(0.1 + 0.2));
  EXPECT_NE(*sum->values[6], 0.3);

  const json::Array unpriced = {
      node("a", R"({"inputTokens":1,"outputTokens":1})", 1, R"({"inputUsdPerMillionTokens":null,"outputUsdPerMillionTokens":1})")};
  const PlanEstimate tokens_only = *compute_plan_estimate(unpriced, no_waves);
  EXPECT_EQ(tokens_only.values[0], 1.0);
  EXPECT_FALSE(tokens_only.values[6].has_value());
  EXPECT_FALSE(tokens_only.values[7].has_value());

  const json::Array missing_input = {node("a", R"({"outputTokens":5})", 1, kPriced)};
  const PlanEstimate partial = *compute_plan_estimate(missing_input, no_waves);
  EXPECT_FALSE(partial.values[0].has_value());
  EXPECT_EQ(partial.values[2], 5.0);
  EXPECT_FALSE(partial.values[6].has_value());
  EXPECT_FALSE(partial.values[4].has_value());  // no durationMs anywhere
}

TEST(PlanEstimateTest, RefusesBrokenWavesAndRuntimeFractions) {
  const json::Array nodes = {node("a", R"({"durationMs":1})", 1)};
  struct Case {
    const char* waves;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"nodeIds":{}}])", "V2 plan field nodeIds must be an array"},
      {R"([{"nodeIds":[1]}])", "V2 estimate wave contains a non-string node id"},
      {R"([{"nodeIds":["z"]}])", "V2 estimate wave references an unknown node"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waves);
    const Result<PlanEstimate> estimate = compute_plan_estimate(nodes, *parse_json(c.waves).as_array());
    ASSERT_FALSE(estimate.has_value());
    EXPECT_EQ(estimate.error().display(), std::string("Database error: Invalid orchestration request: ") + c.message);
  }
  // The third argument names the node in the message: the id is b, yet the text says build.
  EXPECT_EQ(durable_token_estimate(node("b", R"({"inputTokens":12.5})", 1), "inputTokens", "build").error().display(),
            "Database error: Invalid orchestration request: V2 node build has no durable non-negative inputTokens "
            "estimate");
  EXPECT_EQ(*durable_token_estimate(node("b", R"({"inputTokens":12})", 1), "inputTokens", "build"), 12);
}

// The reader keeps how a number was written: 3.0, 3e0 and -0 are numbers but
// not integers; -0.0 is a non-negative number and equals 0.0 as a float.
TEST(PlanEstimateTest, IntegerKindsFollowTheText) {
  for (const char* text : {"3.0", "3e0", "-0", "18446744073709551616", "-3"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(is_non_negative_integer(parse_json(text)));
  }
  // The non-negative check reaches the unsigned 64-bit maximum, 2^64 - 1, but the positive check
  // already refuses 2^63, one above the signed maximum.
  EXPECT_TRUE(is_non_negative_integer(parse_json("18446744073709551615")));
  EXPECT_FALSE(is_positive_integer(parse_json("9223372036854775808")));
  EXPECT_TRUE(is_finite_non_negative_number(parse_json("-0.0")));
  EXPECT_TRUE(std::signbit(*parse_json("-0.0").as_f64()));
  // Equality separates integers from floats, so 5 and 5.0 differ.
  EXPECT_NE(parse_json("5"), parse_json("5.0"));
  EXPECT_EQ(parse_json("-0.0"), parse_json("0.0"));
  EXPECT_EQ(parse_json(R"({"a":1,"b":[1,2]})"), parse_json(R"({"b":[1,2],"a":1})"));
  EXPECT_NE(parse_json("[1,2]"), parse_json("[2,1]"));
}

}  // namespace
}  // namespace qz::orchestration::plan
