#include "team/economics/economic_cohort_choice.hpp"

#include <gtest/gtest.h>

namespace qz::team {
namespace {

using Rows = std::map<std::uint64_t, std::string>;
using Choice = ComparableCohortChoice<std::string>;

const Rows kComplete = {{1, "r1"}, {3, "r3"}, {5, "r5"}};

TEST(ComparableCohort, MostRecentCompleteCohort) {
  // An incomplete cohort is never chosen, however recent.
  auto chosen = choose_comparable_cohort<std::string>(
      {{"a", kComplete}, {"b", {{1, "x"}, {3, "y"}}}, {"c", kComplete}}, {{"a", 20}, {"b", 99}, {"c", 10}}, Choice{});
  EXPECT_EQ(chosen.cohort_id, "a");
  EXPECT_EQ(chosen.recency, 20);
  EXPECT_EQ(chosen.rows, kComplete);

  // Equal recency: the id that sorts last wins.
  chosen = choose_comparable_cohort<std::string>({{"a", kComplete}, {"b", kComplete}}, {{"a", 5}, {"b", 5}}, Choice{});
  EXPECT_EQ(chosen.cohort_id, "b");

  // Nothing complete: the caller's choice comes back unchanged.
  const Choice start{7, "start", {{1, "s"}}};
  chosen = choose_comparable_cohort<std::string>({{"z", {{5, "only"}}}}, {{"z", 100}}, start);
  EXPECT_EQ(chosen.cohort_id, "start");
  EXPECT_EQ(chosen.recency, 7);

  // A cohort missing from the recency map counts as the oldest.
  chosen = choose_comparable_cohort<std::string>({{"m", kComplete}}, {}, start);
  EXPECT_EQ(chosen.cohort_id, "start");
}

}  // namespace
}  // namespace qz::team
