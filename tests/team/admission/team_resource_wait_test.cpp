#include <gtest/gtest.h>

#include "team/admission/team_supervision_locks.hpp"

namespace qz::team {
namespace {

// A twentieth of the run's age, less one, less what it waited already; never
// below zero, so a young run or one that spent its share fails at once.
TEST(TeamResourceWait, TheBudgetIsWhatIsLeftOfATwentiethOfTheRunsAge) {
  struct Case {
    std::uint64_t wall_clock_ms;
    std::uint64_t lock_wait_ms;
    std::uint64_t budget_ms;
  };
  const Case cases[] = {
      {30, 0, 0},  {39, 0, 0}, {40, 0, 1}, {1'200'000, 59'000, 999}, {1'200'000, 59'999, 0}, {1'200'000, 70'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.wall_clock_ms) + " " + std::to_string(c.lock_wait_ms));
    TeamRuntimeMetrics metrics;
    metrics.wall_clock_ms = c.wall_clock_ms;
    metrics.lock_wait_ms = c.lock_wait_ms;
    EXPECT_EQ(team_lock_wait_budget_ms(metrics), c.budget_ms);
  }
}

}  // namespace
}  // namespace qz::team
