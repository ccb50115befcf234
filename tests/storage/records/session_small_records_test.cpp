// Task plans, guides and the goal lookup.
#include "core/time/clock.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/task_plans.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

TEST(TaskPlans, OneActivePlanPerProjectAndGuides) {
  RecordsFile file;
  // No plan exists for the project yet, and the update still succeeds without creating one.
  EXPECT_THAT(update_active_task_plan_json(file.db, "/p", "{}"), IsOk());
  ASSERT_THAT(insert_active_task_plan(file.db, "old", "/p", "{\"v\":1}"), IsOk());
  ASSERT_THAT(insert_active_task_plan(file.db, "new", "/p", "{\"v\":2}"), IsOk());
  // Backdates old so that new is clearly the latest; two inserts in quick succession could
  // otherwise carry the same timestamp.
  file.sql("UPDATE task_plans SET updated_at = '2000-01-01 00:00:00' WHERE id = 'old'");
  EXPECT_THAT(get_active_task_plan_id(file.db, "/p"), HasValue(std::optional<std::string>("new")));
  // The update goes by project path, not by plan id, so it rewrites the JSON of old as well as
  // new.
  ASSERT_THAT(update_active_task_plan_json(file.db, "/p", "{\"v\":3}"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, plan_json FROM task_plans ORDER BY id"),
              ElementsAre("new|{\"v\":3}", "old|{\"v\":3}"));
  ASSERT_THAT(archive_task_plan(file.db, "new"), IsOk());
  // Archiving a plan a second time is no error.
  ASSERT_THAT(archive_task_plan(file.db, "new"), IsOk());
  ASSERT_THAT(archive_task_plan(file.db, "old"), IsOk());
  // With both plans archived the project has no active one, which reads as an empty optional, not
  // as a failure.
  EXPECT_THAT(get_active_task_plan_json(file.db, "/p"), HasValue(std::nullopt));
  ASSERT_THAT(delete_task_plan(file.db, "old"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, status FROM task_plans"), ElementsAre("new|archived"));

  EXPECT_THAT(delete_guides_for_project(file.db, "/p"), IsOk());
  EXPECT_THAT(get_latest_guide(file.db, "/p"), HasValue(std::nullopt));
  file.sql("INSERT INTO implementation_guides (id, project_path, data_json) VALUES ('guide-1', '/p', '{}')");
  ASSERT_THAT(update_guide_data_json(file.db, "guide-1", "[1]"), HasValue(true));
  // The boolean tells whether a guide with that id was found; an unknown id gives false, not an
  // error.
  EXPECT_THAT(update_guide_data_json(file.db, "guide-2", "[1]"), HasValue(false));
  EXPECT_THAT(get_latest_guide(file.db, "/p"), HasValue(std::optional<GuideRow>({"guide-1", "[1]"})));
}

TEST(TaskPlans, GoalSummaryLookup) {
  RecordsFile file;
  file.session("s");
  // An unknown session and a known one without a goal both read as an empty optional, so a caller
  // cannot tell them apart here. A stored empty string is different: it comes back as a value.
  EXPECT_THAT(get_session_goal_summary(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::nullopt));
  file.sql("UPDATE sessions SET goal_summary = ''");
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::optional<std::string>("")));
}

}  // namespace
}  // namespace qz::storage
