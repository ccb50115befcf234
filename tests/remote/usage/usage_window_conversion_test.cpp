// How each agent's answer becomes windows: clamping, the first
// weekly_scoped limit, the two warning thresholds, reset instants and the
// Grok period rules.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/parse.hpp"
#include "remote/usage/usage_window_conversion.hpp"

namespace qz::remote {
namespace {

// The converters take the current time as an argument, so a fixed value lets updated_at be
// compared exactly.
constexpr std::int64_t kNow = 1'700'000'000;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A payload the reader
// rejects is recorded with its text, and an empty value is returned so the calling test can go on.
GetUsageRateLimits claude_answer(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value());
  auto read = read_get_usage_rate_limits(*value);
  EXPECT_TRUE(read.has_value()) << text;
  return read.has_value() ? std::move(*read) : GetUsageRateLimits{};
}

GrokBillingResponse grok_answer(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value());
  auto read = read_grok_billing(*value);
  EXPECT_TRUE(read.has_value()) << text;
  return read.has_value() ? std::move(*read) : GrokBillingResponse{};
}

TEST(ClaudeUsageWindows, LimitsMapByKindAndOnlyTheFirstScopedOneCounts) {
  // Six limits give four windows. The second exact weekly_scoped entry is dropped, and so is the
  // one without a kind. The five_hour object is ignored because the limits already produced
  // windows.
  auto windows = claude_get_usage_windows(
      claude_answer(R"({"limits":[{"kind":"session","percent":130,"severity":"normal"},)"
                    R"({"kind":"weekly_scoped","percent":-5,"scope":{"model":{"display_name":"Opus"}},"severity":"Normal"},)"
                    R"({"kind":"weekly_scoped","percent":50},{"kind":"5h"},{"kind":"Weekly-Scoped"},{"percent":1}],)"
                    R"("five_hour":{"utilization":10}})"),
      kNow);
  ASSERT_EQ(windows.size(), 4U);
  EXPECT_EQ(windows[0].window_type, "five_hour");
  // Five hours of 60 minutes. The length comes with the kind "session"; the kind "5h" further down
  // gets the same window type but no length.
  EXPECT_EQ(windows[0].window_duration_mins, 300U);
  // 130 percent is clamped to 100, which leaves 0 remaining; the -5 of the scoped limit is clamped
  // to 0 in the same way.
  EXPECT_EQ(windows[0].used_percent, 100.0);
  EXPECT_EQ(windows[0].remaining_percent, 0.0);
  EXPECT_FALSE(windows[0].warning);
  EXPECT_EQ(windows[1].window_type, "seven_day_overage_included");
  EXPECT_EQ(windows[1].window_label, "Opus");
  EXPECT_EQ(windows[1].used_percent, 0.0);
  EXPECT_TRUE(windows[1].warning);  // "Normal" is not "normal"
  EXPECT_EQ(windows[2].window_type, "five_hour");
  EXPECT_FALSE(windows[2].window_duration_mins.has_value());
  // "Weekly-Scoped" does not count as the special scoped kind. Its spelling is merely normalised,
  // so it keeps its own type and has no label.
  EXPECT_EQ(windows[3].window_type, "weekly_scoped");
  EXPECT_FALSE(windows[3].window_label.has_value());
  EXPECT_EQ(windows[3].updated_at, kNow);
}

TEST(ClaudeUsageWindows, NamedWindowsOnlyWhenNoLimitMadeOne) {
  // The single limit has no kind and yields no window, so the named objects are used although the
  // limits list is not empty.
  auto windows = claude_get_usage_windows(
      claude_answer(R"({"limits":[{"percent":3}],"five_hour":{"utilization":20,"resets_at":"2026-01-01T02:00:00.123456+02:00"},)"
                    R"("seven_day":{"utilization":40}})"),
      kNow);
  ASSERT_EQ(windows.size(), 2U);
  EXPECT_EQ(windows[0].window_type, "five_hour");
  // 2026-01-01T00:00:00.123Z: the offset applied, three fraction digits kept.
  EXPECT_DOUBLE_EQ(*windows[0].resets_at, 1767225600.123);
  EXPECT_EQ(windows[1].window_type, "seven_day");
  // Seven days: 7 * 24 * 60 = 10080 minutes.
  EXPECT_EQ(windows[1].window_duration_mins, 10080U);
  EXPECT_TRUE(claude_get_usage_windows(claude_answer("{}"), kNow).empty());
}

TEST(ClaudeUsageWindows, WakeTurnInfoWarnsAboveSeventyPercent) {
  using Info = agents::claude_code::RateLimitInfo;
  struct Case {
    Info info;
    bool has_window;
    bool warning;
  };
  // A status alone makes no window; a utilization or a limit type is needed. Exactly 0.7 does not
  // warn while 0.71 does, and the allowed_warning status warns even without a utilization.
  const Case cases[] = {
      {Info{.status = "allowed_warning"}, false, false},
      {Info{.utilization = 0.7, .rate_limit_type = "five_hour"}, true, false},
      {Info{.utilization = 0.71}, true, true},
      {Info{.status = "allowed_warning", .rate_limit_type = "daily"}, true, true},
  };
  for (const Case& c : cases) {
    auto window = rate_limit_info_window(c.info);
    ASSERT_EQ(window.has_value(), c.has_window);
    if (window.has_value()) {
      EXPECT_EQ(window->warning, c.warning);
    }
  }
  // Utilization is a fraction here, not a percentage: 2.0 means 200 percent and is clamped to 100.
  // The length is found despite the capitals and the hyphen.
  auto typed = rate_limit_info_window(Info{.resets_at = 12.5, .utilization = 2.0, .rate_limit_type = "Seven-Day"});
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->window_type, "Seven-Day");  // kept as received
  EXPECT_EQ(typed->window_duration_mins, 10080U);
  EXPECT_EQ(typed->used_percent, 100.0);
  EXPECT_EQ(typed->resets_at, 12.5);
  // The function is given no time, so it leaves the update time empty.
  EXPECT_FALSE(typed->updated_at.has_value());
}

TEST(CodexUsageWindows, SnapshotsGiveTheirWindowsWithScopeAndWarning) {
  CodexRateLimitSnapshot snapshot;
  // A blank id counts as missing, so the scope comes from the bucket name passed in, with its
  // spaces trimmed. Without a bucket name there is no scope at all, as the last check on this
  // snapshot shows.
  snapshot.limit_id = "  ";
  snapshot.limit_name = " Pro ";
  // 79.9 stays below the warning threshold. The secondary window's 250 is clamped to 100 and does
  // warn.
  snapshot.primary = CodexRateLimitWindow{.used_percent = 79.9, .window_duration_mins = 300, .resets_at = 9.0};
  snapshot.secondary = CodexRateLimitWindow{.used_percent = 250.0};
  snapshot.credits = CodexCreditsSnapshot{.unlimited = false, .balance = "12.50"};
  snapshot.plan_type = "plus";
  auto windows = codex_snapshot_windows(snapshot, std::string_view(" bucket "), kNow);
  ASSERT_EQ(windows.size(), 2U);
  EXPECT_EQ(windows[0].scope_id, "bucket");
  EXPECT_EQ(windows[0].window_label, "Pro");
  EXPECT_EQ(windows[0].window_type, "primary");
  EXPECT_FALSE(windows[0].warning);
  EXPECT_EQ(windows[0].credits_balance, "12.50");
  EXPECT_EQ(windows[1].window_type, "secondary");
  EXPECT_EQ(windows[1].used_percent, 100.0);
  EXPECT_TRUE(windows[1].warning);
  EXPECT_FALSE(codex_snapshot_windows(snapshot, std::nullopt, kNow)[0].scope_id.has_value());

  CodexRateLimitsResponse response;
  // A window without any figures is still reported, but it has no remaining percentage and raises
  // no warning.
  response.rate_limits = CodexRateLimitSnapshot{.secondary = CodexRateLimitWindow{}};
  // Makes the map present but empty, which is a different state from an absent map.
  response.rate_limits_by_limit_id.emplace();
  auto fallback = codex_response_windows(response, kNow);
  ASSERT_EQ(fallback.size(), 1U);  // an empty bucket map falls back to the single snapshot
  EXPECT_FALSE(fallback[0].warning);
  EXPECT_FALSE(fallback[0].remaining_percent.has_value());
}

TEST(GrokUsageWindows, PeriodTypeAndLengthDecideTheWindow) {
  struct Case {
    const char* config;
    const char* window_type;
    std::optional<std::uint64_t> minutes;
  };
  // The type is matched as a part of the word and without regard to case, so "biweeklyish" counts
  // as weekly. Its 59 seconds are less than a minute and give no length. Without a type the length
  // decides: 10080 minutes is seven_day, 1440 is daily, and 43200 (30 days) is plain usage. Start
  // and end may come from different objects, as in the billing start paired with the current
  // period's end.
  const Case cases[] = {
      {R"("currentPeriod":{"type":"biweeklyish","start":"2026-01-01T00:00:00Z","end":"2026-01-01T00:00:59Z"})",
       "seven_day", std::nullopt},
      {R"("currentPeriod":{"type":"weekly"})", "seven_day", std::nullopt},
      {R"("currentPeriod":{"type":"DAILY_RESET"})", "daily", std::nullopt},
      {R"("billingPeriodStart":"2026-01-01T00:00:00Z","billingPeriodEnd":"2026-01-08T00:00:00Z")", "seven_day", 10080},
      {R"("billingPeriodStart":"2026-01-01T00:00:00Z","billingPeriodEnd":"2026-01-02T00:00:00Z")", "daily", 1440},
      {R"("billingPeriodStart":"2026-01-01T00:00:00Z","billingPeriodEnd":"2026-01-31T00:00:00Z")", "usage", 43200},
      {R"("billingPeriodStart":"2026-01-01T00:00:00Z","currentPeriod":{"end":"2026-01-08T00:00:00Z"})", "seven_day",
       10080},
      {R"("currentPeriod":{"type":"Monthly","end":"not a date"})", "monthly", std::nullopt},
  };
  for (const Case& c : cases) {
    // The prefix ends in a comma, so each config text must be at least one bare member.
    auto window = grok_billing_window(grok_answer(std::string(R"({"config":{"creditUsagePercent":10,)") + c.config + "}}"),
                                      kNow);
    ASSERT_TRUE(window.has_value()) << c.config;
    EXPECT_EQ(window->window_type, c.window_type) << c.config;
    EXPECT_EQ(window->window_duration_mins, c.minutes) << c.config;
  }
  // An unreadable end date and a blank tier cost only their own fields; the window itself is still
  // made. 80 percent is enough to warn, while 79.99 below is not.
  auto unparsed = grok_billing_window(grok_answer(R"({"config":{"creditUsagePercent":80,"billingPeriodEnd":"x"},"subscription_tier":"  "})"), kNow);
  ASSERT_TRUE(unparsed.has_value());
  EXPECT_FALSE(unparsed->resets_at.has_value());
  EXPECT_FALSE(unparsed->plan_type.has_value());
  EXPECT_TRUE(unparsed->warning);
  auto over = grok_billing_window(grok_answer(R"({"config":{"creditUsagePercent":140}})"), kNow);
  EXPECT_EQ(over->used_percent, 100.0);
  EXPECT_EQ(over->remaining_percent, 0.0);
  EXPECT_FALSE(grok_billing_window(grok_answer(R"({"config":{"creditUsagePercent":79.99}})"), kNow)->warning);
  // Without a usage percentage there is no window, even though the config object is there.
  EXPECT_FALSE(grok_billing_window(grok_answer(R"({"config":{}})"), kNow).has_value());
}

}  // namespace
}  // namespace qz::remote
