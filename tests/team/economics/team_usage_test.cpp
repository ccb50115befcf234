// The run's usage record: token counters, model settings, account quota
// and their one-hour sample windows.

#include "team/economics/team_usage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qz::team {
namespace {

TEST(TeamUsageTest, CountersTakeTotalsAndTurnDeltas) {
  TeamRuntimeState runtime;
  // A total replaces the counter only when it is higher: 500 arriving after 800 leaves 800.
  record_member_usage(runtime, "w1", {.input_total = 800}, 0);
  record_member_usage(runtime, "w1", {.input_total = 500}, 1);
  EXPECT_EQ(runtime.member_usage["w1"].input_tokens, 800u);
  // Deltas without a turn's close change nothing but still add a sample.
  record_member_usage(runtime, "w1", {.input_delta = 100, .cached_input_delta = 7}, 2);
  EXPECT_EQ(runtime.member_usage["w1"].input_tokens, 800u);
  EXPECT_EQ(runtime.member_usage["w1"].observed_turns, 0u);
  EXPECT_EQ(runtime.token_samples.size(), 3u);
  // The same deltas now close a turn and are added: 800 + 100 gives 900. The token sample adds
  // input and output, and 900 more than the largest 64-bit value would wrap to 899, so the sum has
  // to stop at the maximum.
  record_member_usage(runtime, "w1",
                      {.input_delta = 100,
                       .output_delta = std::numeric_limits<std::uint64_t>::max(),
                       .cached_input_delta = 7,
                       .counts_turn = true},
                      3);
  const TeamMemberUsage& usage = runtime.member_usage["w1"];
  EXPECT_EQ(usage.input_tokens, 900u);
  EXPECT_EQ(usage.output_tokens, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(usage.cached_input_tokens, 7u);
  EXPECT_EQ(usage.observed_turns, 1u);
  EXPECT_EQ(runtime.token_samples.back().second, std::numeric_limits<std::uint64_t>::max());  // saturated, no cache

  // One sample exactly an hour older than the newest stays; an older one goes.
  TeamRuntimeState window;
  record_member_usage(window, "w1", {.input_total = 1}, 0);
  record_member_usage(window, "w1", {.input_total = 2}, 1);
  record_member_usage(window, "w1", {.input_total = 3}, 3'600'001);
  // Measured from the newest sample at 3'600'001, the one at 1 is 3,600,000 ms old and stays; the
  // one at 0 is a millisecond older and goes.
  ASSERT_EQ(window.token_samples.size(), 2u);
  EXPECT_EQ(window.token_samples.front().first, 1);
}

TEST(TeamUsageTest, ModelSettingsAndRestore) {
  TeamRuntimeState runtime;
  record_member_model(runtime, "w1", "gpt-5", "high", true);
  // A blank model name and unset options count as no news, so the known model and fast mode
  // survive this call.
  record_member_model(runtime, "w1", "   ", std::nullopt, std::nullopt);
  EXPECT_EQ(runtime.member_usage["w1"].model, std::optional<std::string>("gpt-5"));
  EXPECT_EQ(runtime.member_usage["w1"].fast_mode, std::optional<bool>(true));

  record_member_usage(runtime, "w1", {.input_total = 50}, 0);
  TeamMemberUsage persisted;
  persisted.input_tokens = 10;
  persisted.output_tokens = 20;
  persisted.effort = "low";
  // Restoring merges instead of overwriting. Each counter keeps the larger value, 50 over 10 for
  // input and 20 over 0 for output; a persisted effort is taken over, while a missing persisted
  // model leaves the live one.
  restore_member_usage(runtime, "w1", persisted);
  EXPECT_EQ(runtime.member_usage["w1"].input_tokens, 50u);
  EXPECT_EQ(runtime.member_usage["w1"].output_tokens, 20u);
  EXPECT_EQ(runtime.member_usage["w1"].model, std::optional<std::string>("gpt-5"));
  EXPECT_EQ(runtime.member_usage["w1"].effort, std::optional<std::string>("low"));
}

TEST(TeamUsageTest, AccountQuotaIsTheHighestClampedShare) {
  TeamRuntimeState runtime;
  record_account_quota(runtime, "a", 30, 0);
  record_account_quota(runtime, "b", 70, 1);
  EXPECT_EQ(runtime.account_used_percent, std::optional<double>(70));
  // Each key keeps its latest share and the account figure is the maximum over them, so it can
  // fall: once b drops from 70 to 10, a's 30 is the highest.
  record_account_quota(runtime, "b", 10, 2);
  EXPECT_EQ(runtime.account_used_percent, std::optional<double>(30));
  record_account_quota(runtime, "c", 120, 3);
  EXPECT_EQ(runtime.account_used_percent, std::optional<double>(100));
  record_account_quota(runtime, "d", -5, 4);
  EXPECT_EQ(runtime.account_quota["d"], 0.0);
  // The count is taken first because a NaN reading must be ignored entirely, adding neither a
  // sample nor an entry for "e".
  const std::size_t samples = runtime.quota_samples.size();
  record_account_quota(runtime, "e", std::nan(""), 5);
  EXPECT_EQ(runtime.quota_samples.size(), samples);
  EXPECT_FALSE(runtime.account_quota.contains("e"));
}

}  // namespace
}  // namespace qz::team
