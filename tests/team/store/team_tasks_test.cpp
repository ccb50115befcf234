/*
 * Checks how the tasks of a Team run and the path claims made for them are stored, changed and
 * listed. Tasks are written whole by an upsert and then altered by narrower updates; claims are
 * replaced as a set per task, which releases the earlier ones instead of deleting them. Both sorts
 * of row belong to a run, so the fixture reserves one first.
 */
#include "team/store/team_tasks.hpp"

#include "support/records_file.hpp"
#include "team/store/team_start.hpp"

namespace qz::team {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

struct TaskFile : RecordsFile {
  TaskFile() {
    session("lead");
    EXPECT_THAT(reserve_team_start(db, {.run_id = "tr", .lead_member_id = "tm", .event_id = "te",
                                        .lead_session_id = "lead", .project_path = "/p", .workspace_path = "/p",
                                        .multiplier = 2, .mode = "advisory", .config_json = "{}", .now = 1}),
                IsOk());
  }
  // The id is built from the label, so two calls with the same label address the same row. One
  // time fills both created_at and updated_at.
  static TeamTaskRow task(std::string label, std::int64_t wave, std::int64_t at) {
    return {.id = "tr:" + label, .run_id = "tr", .label = label, .title = "t", .goal = "", .files_json = "[]",
            .depends_on_json = "[]", .wave_index = wave, .status = "todo", .assignment_generation = 1,
            .created_at = at, .updated_at = at};
  }
};

TEST(TeamTasks, UpsertReplacesTheRowAndListsByWave) {
  TaskFile file;
  ASSERT_THAT(upsert_team_task(file.db, TaskFile::task("T2", 1, 10)), IsOk());
  ASSERT_THAT(update_team_task_assignment(file.db, "tr:T2", "w1", "assigned", 11), IsOk());
  ASSERT_THAT(set_team_task_status(file.db, "tr:T2", "done", "summary", 12), IsOk());
  // A status update without a summary keeps the stored one, as the row read next shows.
  ASSERT_THAT(set_team_task_status(file.db, "tr:T2", "done", std::nullopt, 13), IsOk());
  EXPECT_THAT(file.rows("SELECT assigned_session_id, result_summary FROM team_tasks"), ElementsAre("w1|summary"));
  // The upsert overwrites the whole row instead of merging: the assignment to w1 is gone and
  // created_at moves from 10 to 20.
  ASSERT_THAT(upsert_team_task(file.db, TaskFile::task("T2", 1, 20)), IsOk());
  // T1 is created last but has wave 0, so it must be listed before T2 of wave 1. This tells
  // ordering by wave from ordering by time.
  ASSERT_THAT(upsert_team_task(file.db, TaskFile::task("T1", 0, 30)), IsOk());
  auto tasks = list_team_tasks(file.db, "tr");
  ASSERT_TRUE(tasks.has_value() && tasks->size() == 2);
  EXPECT_EQ((*tasks)[0].label, "T1");
  EXPECT_EQ((*tasks)[1].assigned_session_id, std::nullopt);
  EXPECT_EQ((*tasks)[1].created_at, 20);
  // Updating an id that does not exist changes no row and still reports success, so callers cannot
  // use the result to learn whether the task exists.
  EXPECT_THAT(update_team_task_assignment(file.db, "nope", std::nullopt, "todo", 1), IsOk());
}

TEST(TeamTasks, ClaimReplacementFencesSkipsBlankGlobsAndRollsBackOnAnUnbindableGeneration) {
  TaskFile file;
  ASSERT_THAT(replace_team_claims(file.db, "tr", "tr:T1", "w1", 1, {"src/**"}, 10), IsOk());
  // Of the three globs only one is stored, since blank ones are skipped. The kept one retains its
  // surrounding spaces: trimming serves the blank test and does not alter the value.
  ASSERT_THAT(replace_team_claims(file.db, "tr", "tr:T1", "w2", 2, {" lib/* ", "   ", ""}, 20), IsOk());
  auto active = list_team_claims(file.db, "tr", true);
  ASSERT_TRUE(active.has_value() && active->size() == 1);
  EXPECT_EQ((*active)[0].path_glob, " lib/* ");
  EXPECT_EQ((*active)[0].session_id, "w2");
  EXPECT_EQ((*active)[0].id.size(), 39u);
  EXPECT_THAT(replace_team_claims(file.db, "tr", "tr:T1", "w3", std::uint64_t{1} << 63, {"x"}, 30),
              HasError(db_error(
                  "Insert fenced team claim failed: Integer 9223372036854775808 is out of range for an SQLite INTEGER")));
  EXPECT_THAT(file.rows("SELECT path_glob, status, released_at FROM team_claims ORDER BY created_at"),
              ElementsAre("src/**|released|20", " lib/* |active|NULL"));
  ASSERT_THAT(release_team_claims_for_task(file.db, "tr:T1", 40), IsOk());
  // The second release finds nothing active and leaves the times alone: the claims keep 20 and 40,
  // and neither becomes 50.
  ASSERT_THAT(release_team_claims_for_task(file.db, "tr:T1", 50), IsOk());
  EXPECT_THAT(file.rows("SELECT released_at FROM team_claims ORDER BY created_at"), ElementsAre("20", "40"));
  EXPECT_EQ(list_team_claims(file.db, "tr", false)->size(), 2u);
}

}  // namespace
}  // namespace qz::team
