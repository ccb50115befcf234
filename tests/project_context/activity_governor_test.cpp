/*
 * Drives the activity governor with explicit time points instead of a real clock, so nothing
 * sleeps and each window edge is exact. Marks, running builds, the thermal level, watcher events
 * and work samples all feed one question: should background work wait at a given moment? Asking
 * changes state, because each deferral raises a count that stretches the poll interval, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "project_context/activity_governor.hpp"

namespace qz::project_context {
namespace {

using namespace std::chrono_literals;
using Clock = ActivityGovernor::Clock;

// A fixed origin far from the clock's epoch, so that "now - 10 s" is real.
const Clock::time_point kStart = Clock::time_point{} + 1000h;

TEST(ActivityGovernorTest, MarksHoldWorkBackForTheirCategorysTime) {
  struct Case {
    std::string mark;
    Clock::duration age;
    bool defers;
  };
  // Each age lies on one side of a hold: stream_chunk still holds at 4 s and has let go by 6 s,
  // system_sleep holds at 29 s but not at 31 s. The padded, capitalised Prompt_Dispatch shows that
  // names are trimmed and compared without case.
  const std::vector<Case> cases = {
      {"stream_chunk", 4s, true},    {"stream_chunk", 6s, false},  {"  Prompt_Dispatch ", 4900ms, true},
      {"system_sleep", 29s, true},   {"system_sleep", 31s, false}, {"app_shutdown", 29s, true},
      {"watcher_storm", 5s, false},  {"unknown_thing", 0s, false}, {"high_cpu", 5999ms, false},
  };
  for (const auto& c : cases) {
    ActivityGovernor governor;
    governor.mark_activity(c.mark, kStart);
    EXPECT_EQ(governor.should_defer_background_work(kStart + c.age), c.defers) << c.mark << " after " << c.age.count();
  }
}

TEST(ActivityGovernorTest, BuildAndTestCountsSaturateAtZeroAndAreMadeOnlyByAStart) {
  ActivityGovernor governor;
  // An end without a start records the time but creates no count, so the count is nullopt and not
  // zero.
  governor.mark_activity("build_end", kStart);
  EXPECT_EQ(governor.last_activity("build"), kStart);
  EXPECT_EQ(governor.active_count("build"), std::nullopt);

  governor.mark_activity("  Build_Start ", kStart + 1s);
  EXPECT_EQ(governor.active_count("build"), 1u);
  // The count goes 1, 0, 0: the second end has nothing left to subtract, yet it still moves the
  // last activity time.
  governor.mark_activity("BUILD_END", kStart + 2s);
  governor.mark_activity("build_end", kStart + 3s);
  EXPECT_EQ(governor.active_count("build"), 0u);
  EXPECT_EQ(governor.last_activity("build"), kStart + 3s);

  // Both prompt marks fall under one category, which keeps a time but no count.
  governor.mark_activity("prompt_start", kStart + 4s);
  governor.mark_activity("prompt_dispatch", kStart + 5s);
  EXPECT_EQ(governor.last_activity("prompt"), kStart + 5s);
  EXPECT_EQ(governor.active_count("prompt"), std::nullopt);

  for (const char* ignored : {"", "   ", "deploy"}) governor.mark_activity(ignored, kStart + 6s);
  EXPECT_EQ(governor.last_activity("deploy"), std::nullopt);
  governor.mark_activity("watcher_storm", kStart + 7s);
  EXPECT_EQ(governor.last_activity("watcher_storm"), kStart + 7s);
}

TEST(ActivityGovernorTest, UnendedBuildDefersAndStretchesThePollToThirtySeconds) {
  ActivityGovernor governor;
  EXPECT_FALSE(governor.should_defer_background_work(kStart));
  EXPECT_EQ(governor.deferred_poll_interval(250ms), 250ms);

  // A running build has no time limit on its hold, so the questions below defer even nine minutes
  // later.
  governor.mark_activity("build_start", kStart);
  std::vector<Clock::duration> waits;
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(governor.should_defer_background_work(kStart + std::chrono::minutes(i + 1)));
    // The interval doubles per deferral: 250 ms becomes 500 ms after the first and 16 s after the
    // sixth; the seventh would give 32 s and is capped at 30 s.
    waits.push_back(governor.deferred_poll_interval(250ms));
  }
  const std::vector<Clock::duration> expected = {500ms, 1s, 2s, 4s, 8s, 16s, 30s, 30s, 30s};
  EXPECT_EQ(waits, expected);

  governor.mark_activity("build_end", kStart + 10min);
  governor.mark_activity("build_end", kStart + 10min);  // never below zero
  EXPECT_FALSE(governor.should_defer_background_work(kStart + 20min));
  EXPECT_EQ(governor.deferred_poll_interval(250ms), 250ms);
}

TEST(ActivityGovernorTest, ThermalLevelThreeDefersAndReliefResetsTheCount) {
  ActivityGovernor governor;
  governor.set_thermal_level(2);
  EXPECT_FALSE(governor.should_defer_background_work(kStart));
  governor.set_thermal_level(3);
  EXPECT_TRUE(governor.should_defer_background_work(kStart));
  EXPECT_TRUE(governor.should_defer_background_work(kStart));
  EXPECT_EQ(governor.pressure().deferrals, 2u);
  // Lowering the level clears the count by itself, before anyone asks again.
  governor.set_thermal_level(1);
  EXPECT_EQ(governor.pressure().deferrals, 0u);
  EXPECT_FALSE(governor.should_defer_background_work(kStart));
}

TEST(ActivityGovernorTest, SixtyFourEventsInOneSecondAreAStorm) {
  ActivityGovernor governor;
  for (int i = 0; i < 63; ++i) EXPECT_FALSE(governor.record_watcher_events(1, kStart + std::chrono::milliseconds(i)));
  EXPECT_TRUE(governor.record_watcher_events(1, kStart + 100ms));
  EXPECT_TRUE(governor.should_defer_background_work(kStart + 4s));

  ActivityGovernor spread;
  // One event every 20 ms puts about 50 in any second, so 100 in total must not add up to a storm.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(spread.record_watcher_events(1, kStart + std::chrono::milliseconds(20 * i)));

  ActivityGovernor burst;
  EXPECT_TRUE(burst.record_watcher_events(1000, kStart));
  // Adding no events reports no storm, even with the burst of 1000 at the same instant.
  EXPECT_FALSE(burst.record_watcher_events(0, kStart));
}

TEST(ActivityGovernorTest, MoreThanFiveSecondsOfWorkInTenMarksHighCpu) {
  ActivityGovernor governor;
  // Five samples make exactly 5 s, which is not yet more than five; the sixth tips it over.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(governor.record_work_sample(1s, kStart + std::chrono::seconds(i + 1)));
  EXPECT_TRUE(governor.record_work_sample(1s, kStart + 6s));
  EXPECT_TRUE(governor.should_defer_background_work(kStart + 10s));
  // The first samples have aged out of the ten-second window.
  EXPECT_FALSE(governor.record_work_sample(1s, kStart + 20s));
}

}  // namespace
}  // namespace qz::project_context
