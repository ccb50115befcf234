// Digests, compaction marks, task plans, guides and the goal lookup.
#include "core/time/clock.hpp"
#include "storage/records/compaction_marks.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/session_digests.hpp"
#include "storage/records/task_plans.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

TEST(SessionDigests, UpsertReadAndCascade) {
  RecordsFile file;
  file.session("s");
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::nullopt));
  EXPECT_THAT(upsert_session_digest(file.db, "s", "first", "t1", 3), HasValue(true));
  EXPECT_THAT(upsert_session_digest(file.db, "s", "second", "t2", 7), HasValue(true));
  // A digest of fewer (or as many) turns, written late, never replaces a newer one.
  EXPECT_THAT(upsert_session_digest(file.db, "s", "stale", "t3", 3), HasValue(false));
  EXPECT_THAT(upsert_session_digest(file.db, "s", "same", "t4", 7), HasValue(false));
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::optional<SessionDigest>({"s", "second", "t2", 7})));
  EXPECT_THAT(upsert_session_digest(file.db, "nope", "d", "t", 0),
              HasError(db_error("Upsert session digest failed: FOREIGN KEY constraint failed")));
  file.sql("DELETE FROM sessions");
  EXPECT_THAT(get_session_digest_row(file.db, "s"), HasValue(std::nullopt));
}

TEST(CompactionMarks, MarkOutlivesTheSessionAndKeepsTheLatestTime) {
  RecordsFile file;
  time::ManualClock clock(time::from_unix_millis(1714557600123));
  EXPECT_THAT(has_codex_compaction_failure(file.db, "s"), HasValue(false));
  ASSERT_THAT(record_codex_compaction_failure(file.db, "s", clock), IsOk());
  clock.advance(std::chrono::seconds(1));
  ASSERT_THAT(record_codex_compaction_failure(file.db, "s", clock), IsOk());
  EXPECT_THAT(has_codex_compaction_failure(file.db, "s"), HasValue(true));
  EXPECT_THAT(file.rows("SELECT session_id, marked_at FROM codex_compaction_failed"),
              ElementsAre("s|2024-05-01T10:00:01.123+00:00"));
}

TEST(TaskPlans, OneActivePlanPerProjectAndGuides) {
  RecordsFile file;
  EXPECT_THAT(update_active_task_plan_json(file.db, "/p", "{}"), IsOk());
  ASSERT_THAT(insert_active_task_plan(file.db, "old", "/p", "{\"v\":1}"), IsOk());
  ASSERT_THAT(insert_active_task_plan(file.db, "new", "/p", "{\"v\":2}"), IsOk());
  file.sql("UPDATE task_plans SET updated_at = '2000-01-01 00:00:00' WHERE id = 'old'");
  EXPECT_THAT(get_active_task_plan_id(file.db, "/p"), HasValue(std::optional<std::string>("new")));
  ASSERT_THAT(update_active_task_plan_json(file.db, "/p", "{\"v\":3}"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, plan_json FROM task_plans ORDER BY id"),
              ElementsAre("new|{\"v\":3}", "old|{\"v\":3}"));
  ASSERT_THAT(archive_task_plan(file.db, "new"), IsOk());
  ASSERT_THAT(archive_task_plan(file.db, "new"), IsOk());
  ASSERT_THAT(archive_task_plan(file.db, "old"), IsOk());
  EXPECT_THAT(get_active_task_plan_json(file.db, "/p"), HasValue(std::nullopt));
  ASSERT_THAT(delete_task_plan(file.db, "old"), IsOk());
  EXPECT_THAT(file.rows("SELECT id, status FROM task_plans"), ElementsAre("new|archived"));

  EXPECT_THAT(delete_guides_for_project(file.db, "/p"), IsOk());
  EXPECT_THAT(get_latest_guide(file.db, "/p"), HasValue(std::nullopt));
  file.sql("INSERT INTO implementation_guides (id, project_path, data_json) VALUES ('guide-1', '/p', '{}')");
  ASSERT_THAT(update_guide_data_json(file.db, "guide-1", "[1]"), HasValue(true));
  EXPECT_THAT(update_guide_data_json(file.db, "guide-2", "[1]"), HasValue(false));
  EXPECT_THAT(get_latest_guide(file.db, "/p"), HasValue(std::optional<GuideRow>({"guide-1", "[1]"})));
}

TEST(TaskPlans, GoalSummaryLookup) {
  RecordsFile file;
  file.session("s");
  EXPECT_THAT(get_session_goal_summary(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::nullopt));
  file.sql("UPDATE sessions SET goal_summary = ''");
  EXPECT_THAT(get_session_goal_summary(file.db, "s"), HasValue(std::optional<std::string>("")));
}

}  // namespace
}  // namespace qz::storage
