// The interface's per-project observations.
#include "support/records_file.hpp"
#include "terminal/loops/store/observations.hpp"

namespace qz::terminal {
namespace {

using ::qz::testing::RecordsFile;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

TEST(Observations, SaveReplacesListsTheNewestFiftyAndDeletes) {
  RecordsFile file;
  for (int i = 0; i < 60; ++i) {
    const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
    ASSERT_THAT(save_rirud_uvi_observation(file.db, {.id = "o" + n, .project_path = "/p", .text = "t",
                                                     .category = "c", .created_at = "c", .last_referenced_at = n}),
                IsOk());
  }
  auto listed = list_rirud_uvi_observations(file.db, "/p");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 50u);
  EXPECT_EQ(listed->front().id, "o59");
  EXPECT_EQ(listed->back().id, "o10");
  ASSERT_THAT(save_rirud_uvi_observation(file.db, {.id = "o59", .project_path = "/q", .text = "moved",
                                                   .category = "c", .created_at = "new", .last_referenced_at = "x"}),
              IsOk());
  EXPECT_THAT(file.rows("SELECT project_path, created_at FROM rirud_uvi_observations WHERE id = 'o59'"),
              ElementsAre("/q|new"));
  EXPECT_THAT(delete_rirud_uvi_observation(file.db, "nope"), IsOk());
  EXPECT_THAT(list_rirud_uvi_observations(file.db, "/P")->size(), 0u);
}

}  // namespace
}  // namespace qz::terminal
