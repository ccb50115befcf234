// The usage answers of the three CLIs read by the record rules: what each
// payload yields, and the exact failure texts a malformed one gives.

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"
#include "remote/usage/usage_payloads.hpp"

namespace qz::remote {
namespace {

// A payload that is not valid JSON marks the test as failed but still returns a default value, so
// the caller's own checks run on and the bad text is printed.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? std::move(*value) : json::Value();
}

struct FailureCase {
  const char* reader;
  const char* payload;
  const char* message;
};

// An accepted payload becomes "<read>", which matches none of the expected messages. A case that
// wrongly succeeds therefore shows up as a plain mismatch, and error() is not called on a success.
template <class T>
std::string failure_text(const Result<T, std::string>& read) {
  return read.has_value() ? std::string("<read>") : read.error();
}

// The reader name is copied into a std::string because == on two char pointers would compare
// addresses. Names other than "claude" and "codex" fall through to the grok reader, so a misspelt
// name in the table would run the wrong reader.
std::string failure_of(const FailureCase& c) {
  const json::Value value = parsed(c.payload);
  const std::string reader = c.reader;
  if (reader == "claude") return failure_text(read_get_usage_rate_limits(value));
  if (reader == "codex") return failure_text(read_codex_rate_limits(value));
  return failure_text(read_grok_billing(value));
}

TEST(UsagePayloads, MalformedPayloadsFailWithTheReadersText) {
  // Some refusals are easy to misjudge. 300.0 is whole but still a floating point number, so an
  // unsigned field rejects it. Both spellings of the tier fill one field, so giving both is a
  // duplicate, reported under the snake-case name. An array is a legal form for the Claude answer,
  // but it has three places, so a fourth element fails by length.
  const FailureCase cases[] = {
      {"claude", R"({"limits":null})", "invalid type: unit value, expected a sequence"},
      {"claude", R"({"limits":[null]})", "invalid type: unit value, expected struct GetUsageLimit"},
      {"claude", R"({"seven_day":{"utilization":"12"}})", "invalid type: string \"12\", expected f64"},
      {"claude", R"([[],null,{},1])", "invalid length 4, expected fewer elements in array"},
      {"claude", R"("x")", "invalid type: string \"x\", expected struct GetUsageRateLimits"},
      {"codex", R"({"rateLimitsByLimitId":[]})", "invalid type: sequence, expected a map"},
      {"codex", R"({"rateLimitsByLimitId":{"a":null}})",
       "invalid type: unit value, expected struct CodexRateLimitSnapshot"},
      {"codex", R"({"rateLimits":{"primary":{"windowDurationMins":300.0}}})",
       "invalid type: floating point `300.0`, expected u64"},
      {"codex", R"({"rateLimits":{"primary":{"windowDurationMins":-1}}})", "invalid value: integer `-1`, expected u64"},
      {"codex", R"({"rateLimits":{"credits":{"balance":5}}})", "invalid type: integer `5`, expected a string"},
      {"grok", R"({"subscription_tier":"a","subscriptionTier":"b"})", "duplicate field `subscription_tier`"},
      {"grok", R"({"config":"x"})", "invalid type: string \"x\", expected struct GrokBillingConfig"},
      {"grok", R"({"config":{"creditUsagePercent":"5"}})", "invalid type: string \"5\", expected f64"},
  };
  for (const FailureCase& c : cases) EXPECT_EQ(failure_of(c), c.message) << c.payload;
}

TEST(UsagePayloads, ClaudeAnswersReadKeyedAndPositionally) {
  auto empty = read_get_usage_rate_limits(parsed("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->limits.empty());
  EXPECT_FALSE(empty->five_hour.has_value());

  // Unknown keys are skipped at both levels, here "extra" and "unknown", whatever they hold. The
  // integer 12 is accepted for a floating point field, and an explicit null leaves the window
  // absent.
  auto keyed = read_get_usage_rate_limits(parsed(
      R"({"limits":[{"kind":"weekly_scoped","percent":12,"scope":{"model":{"display_name":"Opus"}},"extra":{"a":1}}],)"
      R"("five_hour":null,"unknown":{"deep":[1]}})"));
  ASSERT_TRUE(keyed.has_value());
  ASSERT_EQ(keyed->limits.size(), 1U);
  EXPECT_EQ(keyed->limits[0].percent, 12.0);
  EXPECT_EQ(keyed->limits[0].scope->model->display_name, "Opus");
  EXPECT_FALSE(keyed->five_hour.has_value());

  // Array elements fill the fields by position: the limits, then five_hour, then seven_day. The
  // null therefore clears five_hour and the object with 40 lands in seven_day.
  auto positional = read_get_usage_rate_limits(parsed(R"([[],null,{"utilization":40}])"));
  ASSERT_TRUE(positional.has_value());
  EXPECT_FALSE(positional->five_hour.has_value());
  EXPECT_EQ(positional->seven_day->utilization, 40.0);
  // An array may stop early; the places it does not reach stay absent.
  auto short_form = read_get_usage_rate_limits(parsed(R"([[]])"));
  ASSERT_TRUE(short_form.has_value());
  EXPECT_FALSE(short_form->seven_day.has_value());
}

TEST(UsagePayloads, CodexBucketsWalkInByteOrderAndGrokReadsBothTierSpellings) {
  // "z" comes first in the text, yet "a" must be first in the map, so code that walks the buckets
  // sees key order and not the order of the answer.
  auto codex = read_codex_rate_limits(parsed(R"({"rateLimitsByLimitId":{"z":{},"a":{"limitId":"a"}}})"));
  ASSERT_TRUE(codex.has_value());
  ASSERT_EQ(codex->rate_limits_by_limit_id->size(), 2U);
  EXPECT_EQ(codex->rate_limits_by_limit_id->begin()->first, "a");
  // A null map reads as absent, unlike the empty array in the failure table, which is refused as
  // the wrong type.
  auto absent_map = read_codex_rate_limits(parsed(R"({"rateLimitsByLimitId":null})"));
  ASSERT_TRUE(absent_map.has_value());
  EXPECT_FALSE(absent_map->rate_limits_by_limit_id.has_value());

  // The third text is the positional form: config first, tier second.
  for (const char* text : {R"({"subscriptionTier":"pro"})", R"({"subscription_tier":"pro"})", R"([null,"pro"])"}) {
    auto grok = read_grok_billing(parsed(text));
    ASSERT_TRUE(grok.has_value()) << text;
    EXPECT_EQ(grok->subscription_tier, "pro");
    EXPECT_FALSE(grok->config.has_value());
  }
  // Unlike the tier, the period has no snake-case spelling. "current_period" is skipped as an
  // unknown key, so the config is present while its period stays empty.
  auto snake = read_grok_billing(parsed(R"({"config":{"current_period":{"type":"WEEKLY"},"creditUsagePercent":5}})"));
  ASSERT_TRUE(snake.has_value());
  EXPECT_FALSE(snake->config->current_period.has_value());
}

}  // namespace
}  // namespace qz::remote
