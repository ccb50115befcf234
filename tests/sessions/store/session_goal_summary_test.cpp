// A session's goal summary read on its own.
#include "sessions/store/session_goal_summary.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records_file.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::RecordsFile;

TEST(SessionGoalSummary, GoalSummaryLookup) {
  RecordsFile file;
  file.session("s");
  // An unknown session and a session without a summary both read as nullopt, so a caller cannot
  // tell them apart by this result.
  EXPECT_THAT(get_session_goal_summary(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::nullopt));
  // An empty text is still a stored summary and must not be folded into nullopt.
  file.sql("UPDATE sessions SET goal_summary = ''");
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::optional<std::string>("")));
}

}  // namespace
}  // namespace qz::sessions
