// Implementation guides on a real main database: one per project, replaced
// whole by a save, and an edit of a guide that is gone refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scaffold/implementation_guides.hpp"
#include "support/session_database.hpp"

namespace qz::scaffold {
namespace {

using ::testing::StartsWith;

class ImplementationGuidesTest : public ::testing::Test {
 protected:
  storage::Database& database() { return *db_.database(); }
  qz::testing::SessionDatabase db_;
};

TEST_F(ImplementationGuidesTest, ASaveReplacesTheProjectsGuide) {
  EXPECT_EQ(load_guide(database(), "/p").value(), std::nullopt);
  ASSERT_EQ(save_guide(database(), "/p", R"({"v":1})", 1000).value(), "guide-1000");
  ASSERT_EQ(save_guide(database(), "/p", R"({"v": 2 })", 2000).value(), "guide-2000");
  EXPECT_EQ(load_guide(database(), "/p").value(), (ImplementationGuide{"guide-2000", R"({"v": 2 })"}));
  EXPECT_EQ(load_guide(database(), "/P").value(), std::nullopt);

  ASSERT_TRUE(update_guide_data(database(), "guide-2000", "not json").has_value());
  EXPECT_EQ(load_guide(database(), "/p").value()->data_json, "not json");
  // The first guide was replaced: editing it would lose the edit silently.
  EXPECT_EQ(update_guide_data(database(), "guide-1000", "x").error(), "Failed to update guide: Guide not found: guide-1000");
  ASSERT_TRUE(delete_guide(database(), "unknown").has_value());
  ASSERT_TRUE(delete_guides_for_project(database(), "/p").has_value());
  EXPECT_EQ(load_guide(database(), "/p").value(), std::nullopt);
}

// Two projects saving in the same millisecond get two ids.
TEST_F(ImplementationGuidesTest, ASecondSaveInTheSameMillisecondTakesTheNext) {
  ASSERT_EQ(save_guide(database(), "/a", "{}", 5000).value(), "guide-5000");
  ASSERT_EQ(save_guide(database(), "/b", "{}", 5000).value(), "guide-5001");
  EXPECT_EQ(load_guide(database(), "/a").value()->id, "guide-5000");
}

// A failed insert keeps the project's previous guide; a failed clear says so.
TEST_F(ImplementationGuidesTest, AFailedSaveKeepsThePreviousGuide) {
  ASSERT_TRUE(save_guide(database(), "/p", "old", 1000).has_value());
  db_.sql("CREATE TRIGGER refuse_insert BEFORE INSERT ON implementation_guides BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_THAT(save_guide(database(), "/p", "new", 2000).error(),
              StartsWith("Failed to save guide: Database error: Insert guide failed: "));
  EXPECT_EQ(load_guide(database(), "/p").value()->data_json, "old");
  db_.sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON implementation_guides BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_THAT(save_guide(database(), "/p", "new", 3000).error(),
              StartsWith("Failed to clear existing guides: Database error: Delete guides for project failed: "));
}

}  // namespace
}  // namespace qz::scaffold
