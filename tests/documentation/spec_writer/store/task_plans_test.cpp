// The spec writer's task plans.
#include "documentation/spec_writer/store/task_plans.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/records_file.hpp"
#include "support/result_matchers.hpp"

namespace qz::documentation {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;
using ::testing::ElementsAre;

TEST(TaskPlans, OneActivePlanPerProject) {
  RecordsFile file;
  // No row exists for /p yet, so the update matches nothing and must still report success.
  EXPECT_THAT(store::update_active_task_plan_json(file.db, "/p", "{}"), IsOk());
  ASSERT_THAT(store::insert_active_task_plan(file.db, "old", "/p", "{\"v\":1}"), IsOk());
  ASSERT_THAT(store::insert_active_task_plan(file.db, "new", "/p", "{\"v\":2}"), IsOk());
  // Both inserts can carry the same timestamp, so the old row is pushed far back to leave no doubt
  // which plan was updated last.
  file.sql("UPDATE task_plans SET updated_at = '2000-01-01 00:00:00' WHERE id = 'old'");
  EXPECT_THAT(store::get_active_task_plan_id(file.db, "/p"), HasValue(std::optional<std::string>("new")));
  // Both rows are still active here, so the update rewrites each of them: v 1 and v 2 both become
  // 3. The lookup above returns a single id all the same.
  ASSERT_THAT(store::update_active_task_plan_json(file.db, "/p", "{\"v\":3}"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, plan_json FROM task_plans ORDER BY id"),
              ElementsAre("new|{\"v\":3}", "old|{\"v\":3}"));
  ASSERT_THAT(store::archive_task_plan(file.db, "new"), IsOk());
  // Archiving a plan that is already archived succeeds again, so a caller may repeat the call.
  ASSERT_THAT(store::archive_task_plan(file.db, "new"), IsOk());
  ASSERT_THAT(store::archive_task_plan(file.db, "old"), IsOk());
  // With both rows archived the project has no active plan, which is reported as a successful
  // empty value and not as an error.
  EXPECT_THAT(store::get_active_task_plan_json(file.db, "/p"), HasValue(std::nullopt));
  ASSERT_THAT(store::delete_task_plan(file.db, "old"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, status FROM task_plans"), ElementsAre("new|archived"));
}

// A first save whose millisecond id is already taken (another project saved
// in the same millisecond) takes the next free one instead of failing.
TEST(TaskPlans, FirstSaveInATakenMillisecondTakesTheNextOne) {
  RecordsFile file;
  ASSERT_THAT(store::insert_active_task_plan(file.db, "spec-1000", "/p", "{}"), IsOk());
  ASSERT_THAT(store::insert_active_task_plan(file.db, "spec-1001", "/q", "{}"), IsOk());
  store::TaskPlanSaveStep step = store::TaskPlanSaveStep::kLookup;
  // The save starts from spec-1000, which /p holds, moves on to spec-1001, which /q holds, and
  // settles on spec-1002.
  ASSERT_THAT(store::save_active_task_plan(file.db, "/r", "{\"r\":1}", 1000, step), IsOk());
  // /p already has an active plan, so this save replaces the JSON in that row and keeps its id;
  // the same millisecond value leads to no new row.
  ASSERT_THAT(store::save_active_task_plan(file.db, "/p", "{\"p\":2}", 1000, step), IsOk());
  EXPECT_THAT(file.rows("SELECT id, project_path, plan_json FROM task_plans ORDER BY id"),
              ElementsAre("spec-1000|/p|{\"p\":2}", "spec-1001|/q|{}", "spec-1002|/r|{\"r\":1}"));
}

}  // namespace
}  // namespace qz::documentation
