/*
 * Pins down how loosely worded text and loosely typed JSON from the CLI are turned into firm
 * answers: whether a failure needs a new login, which quota ran out, which usage window is meant,
 * when it resets, and what effort and limits a model has. The tests are tables or direct calls
 * without shared state; an empty optional marks input that gives no answer.
 */
#include "agents/claude_code/routing/event_readings.hpp"

#include <gtest/gtest.h>

#include "agents/quota_reason.hpp"
#include "agents/usage_windows.hpp"
#include "core/json/parse.hpp"

namespace qz::agents::claude_code {
namespace {

TEST(EventReadingsTest, AuthFailureClassification) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> status;
    bool auth_required;
  };
  // Status 401 settles the question whatever the text says; 403 settles nothing. A 401 quoted
  // inside the text does not count by itself: the second case is not classed as a login failure,
  // while "Failed to authenticate" is. An expired token counts when OAuth is named with it.
  const Case cases[] = {
      {"anything", 401, true},
      {"API Error: 401 {\"type\":\"error\",\"error\":{\"type\":\"authentication_error\"}}", std::nullopt, false},
      {"OAuth Token has EXPIRED", std::nullopt, true},
      {"oauth token was revoked", 403, true},
      {"token expired", std::nullopt, false},
      {"Invalid API key \xC2\xB7 Please run /login", 403, false},
      {"Not logged in \xC2\xB7 Please run claude auth login", std::nullopt, true},
      {"please run CLAUDE AUTH LOGIN", std::nullopt, true},
      {"Failed to authenticate. API Error: 401", std::nullopt, true},
      {"error: authentication_failed", std::nullopt, true},
      {"OAuth session expired", std::nullopt, true},
      // The Kelvin sign lower-cases to k under full Unicode rules.
      {"OAuth TO\xE2\x84\xAA" "EN expired", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_auth_failure(c.text, c.status).has_value(), c.auth_required);
  }
}

TEST(EventReadingsTest, QuotaReasons) {
  struct Case {
    const char* text;
    std::optional<std::string> reason;
  };
  // For usage limits, naming the limit is not enough: the text must also say it was hit, reached
  // or exceeded, and "exceeded" without a quota or limit gives nothing either.
  const Case cases[] = {
      {"You are OUT OF CREDITS", "credits_depleted"},
      {"Credit balance exhausted", "credits_depleted"},
      {"Monthly spend limit exceeded", "spend_limit"},
      {"Claude AI usage limit reached|1735000000", "usage_limit"},
      {"You have hit your quota", "usage_limit"},
      {"quota exceeded for today", "usage_limit"},
      {"usage limit", std::nullopt},
      {"exceeded the context window", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_quota_reason(c.text), c.reason);
  }
}

TEST(EventReadingsTest, WindowTypes) {
  struct Case {
    const char* given;
    const char* normal;
    std::optional<std::int64_t> minutes;
  };
  // Case, spaces and hyphens are evened out before the lookup, so " Five-Hour " becomes five_hour
  // with 5 * 60 = 300 minutes. An unknown name such as "5 h" is still normalised but has no
  // length.
  const Case cases[] = {
      {" Five-Hour ", "five_hour", 300},   {"\t7d\n", "seven_day", 10080}, {"7D", "seven_day", 10080},
      {"Seven Days", "seven_day", 10080},  {"WEEKLY", "weekly", 10080},    {"five hours", "five_hour", 300},
      {"5 h", "5_h", std::nullopt},        {"seven_day_opus", "seven_day_opus", std::nullopt},
      {"\xC3\x9C" "ber", "\xC3\x9C" "ber", std::nullopt}, {"monthly", "monthly", 43200},
      {"seven_day_overage_included", "seven_day_overage_included", 10080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(normalize_window_type(c.given), c.normal);
    EXPECT_EQ(window_duration_minutes(c.given), c.minutes);
  }
  EXPECT_EQ(reset_time_seconds(100.9), 100);
  EXPECT_EQ(reset_time_seconds(-100.9), -100);
  // Values outside the 64-bit range stop at its ends, since converting them directly is undefined
  // in C++.
  EXPECT_EQ(reset_time_seconds(1e300), INT64_MAX);
  EXPECT_EQ(reset_time_seconds(-1e300), INT64_MIN);
  EXPECT_EQ(reset_time_seconds(std::nan("")), 0);
}

TEST(EventReadingsTest, ThinkingEffortAndModelLimits) {
  const auto object = [](const char* text) { return *json::parse(text)->as_object(); };
  // The nested effort wins over `effort`, which wins over `thinking_effort`; a value of the wrong
  // type is passed over.
  EXPECT_EQ(extract_thinking_effort(object(R"({"thinking_effort":"c","effort":"b","thinking":{"effort":"a"}})")), "a");
  EXPECT_EQ(extract_thinking_effort(object(R"({"thinking":"x","thinking_effort":"c","effort":"b"})")), "b");
  EXPECT_EQ(extract_thinking_effort(object(R"({"thinking":{"effort":1},"thinking_effort":"c"})")), "c");
  EXPECT_EQ(extract_thinking_effort(object(R"({"effort":2})")), std::nullopt);

  const auto limits = [](const char* text) { return read_model_usage_limits(*json::parse(text)); };
  // Limits come from the first member alone, and -1 is dropped because the counts are unsigned.
  auto first = limits(R"({"m1":{"contextWindow":200000,"maxOutputTokens":-1},"m2":{"contextWindow":1}})");
  EXPECT_EQ(first.model_name, "m1");
  EXPECT_EQ(first.context_window, 200000U);
  EXPECT_EQ(first.max_output_tokens, std::nullopt);
  EXPECT_EQ(limits("{}").model_name, std::nullopt);
  EXPECT_EQ(limits("[1]").model_name, std::nullopt);
  EXPECT_EQ(read_model_usage_limits(std::nullopt).model_name, std::nullopt);
}

}  // namespace
}  // namespace qz::agents::claude_code
