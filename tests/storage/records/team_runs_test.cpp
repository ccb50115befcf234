/*
 * Writes team runs, members, events and session bindings through the storage functions and reads
 * them back to see what was kept. The first test is one long sequence on a single file: the run
 * inserted at its start owns the rows that follow, so its steps cannot be reordered freely.
 * Several updates take an optional time, and the checks show what an absent one does to a time
 * already stored. The second test compares two reads of the same session row, including one with
 * an undecodable column.
 */
#include "storage/records/team_runs.hpp"

#include "storage/records/records_test_support.hpp"
#include "storage/records/team_members.hpp"

namespace qz::storage {
namespace {

using testing::RecordsFile;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

TEST(TeamRuns, RunsMembersEventsAndBindings) {
  RecordsFile file;
  file.session("lead");
  ASSERT_THAT(insert_team_run(file.db, {.id = "tr", .lead_session_id = "lead", .project_path = "/p",
                                        .workspace_path = "/p", .multiplier = 2, .status = "running",
                                        .mode = "advisory", .config_json = "{}", .created_at = 5}),
              IsOk());
  // Inserting a run also creates its control row, open and with the run's own created_at of 5.
  EXPECT_THAT(file.rows("SELECT admission_state, created_at FROM team_run_control"), ElementsAre("open|5"));
  ASSERT_THAT(set_team_run_status(file.db, "tr", "completed", 9), IsOk());
  // An absent time keeps the stored 9. The run is then found as active and unfinished again, so
  // 'interrupted' does not end a run, even with completed_at set.
  ASSERT_THAT(set_team_run_status(file.db, "tr", "interrupted", std::nullopt), IsOk());
  ASSERT_THAT(set_team_run_multiplier(file.db, "tr", 3, std::nullopt), IsOk());
  auto active = get_active_team_run_for_lead(file.db, "lead");
  ASSERT_TRUE(active.has_value() && active->has_value());
  EXPECT_EQ((*active)->completed_at, 9);
  EXPECT_EQ((*active)->multiplier, 3);
  EXPECT_EQ(list_unfinished_team_runs(file.db)->size(), 1u);

  ASSERT_THAT(upsert_team_member(file.db, {.id = "tm", .run_id = "tr", .session_id = "lead", .slot = 0,
                                           .role = "lead", .status = "idle", .created_at = 5}),
              IsOk());
  ASSERT_THAT(update_team_member_status_by_session(file.db, "tr", "lead", "crashed", 7), IsOk());
  // 'closed' without a time keeps the 7 written by 'crashed'. Going back to 'working' clears
  // closed_at, and the 8 passed with it is not stored there.
  ASSERT_THAT(update_team_member_status_by_session(file.db, "tr", "lead", "closed", std::nullopt), IsOk());
  EXPECT_EQ(list_team_members(file.db, "tr")->front().closed_at, 7);
  ASSERT_THAT(update_team_member_status_by_session(file.db, "tr", "lead", "working", 8), IsOk());
  EXPECT_EQ(list_team_members(file.db, "tr")->front().closed_at, std::nullopt);

  ASSERT_THAT(insert_team_event(file.db, {.id = "b", .run_id = "tr", .ts = 1, .kind = "k", .payload_json = "{}"}),
              IsOk());
  ASSERT_THAT(insert_team_event(file.db, {.id = "a", .run_id = "tr", .ts = 1, .kind = "k", .payload_json = "{}"}),
              IsOk());
  // Both events have ts 1 and 'b' was inserted first, so the tie is settled by id and not by
  // insertion.
  EXPECT_EQ(list_team_events(file.db, "tr")->front().id, "a");

  ASSERT_THAT(set_session_team_role(file.db, "lead", "tr", "lead"), IsOk());
  EXPECT_EQ(get_session_team_role(file.db, "lead")->value(),
            (std::pair<std::optional<std::string>, std::optional<std::string>>{"tr", "lead"}));
  EXPECT_EQ(get_session_team_role(file.db, "nope")->has_value(), false);
  EXPECT_TRUE(list_team_start_workers(file.db, "tr")->empty());
}

// The prompt's one read of the session row answers the Team columns as
// get_session_team_role does, failures included, and reads the activity mark
// even where a Team column cannot be decoded.
TEST(TeamRuns, PromptReadOfTheSessionRowMatchesTheTeamRoleRead) {
  RecordsFile file;
  for (const char* id : {"lead", "solo", "odd"}) file.session(id);
  // The blob makes the role of 'odd' undecodable while its activity mark stays readable; 'solo'
  // keeps its fresh state.
  file.sql("UPDATE sessions SET team_run_id = 'tr', team_role = 'lead', had_activity = 1 WHERE id = 'lead';"
           "UPDATE sessions SET team_role = X'07', had_activity = 1 WHERE id = 'odd'");
  const struct {
    const char* id;
    bool had_activity;
  } cases[] = {{"lead", true}, {"solo", false}, {"odd", true}, {"nope", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto expected = get_session_team_role(file.db, c.id);
    (void)file.db.with_connection([&](Connection& connection) -> Result<void> {
      auto read = read_session_team_role_and_activity(connection, c.id);
      // The activity mark is a plain field outside the team role's result, so for 'odd' it is true
      // although the role failed.
      EXPECT_EQ(read.had_activity, c.had_activity);
      EXPECT_EQ(read.team_role.has_value(), expected.has_value());
      if (read.team_role.has_value() && expected.has_value()) EXPECT_EQ(*read.team_role, *expected);
      if (!read.team_role.has_value() && !expected.has_value()) {
        EXPECT_EQ(read.team_role.error().display(), expected.error().display());
      }
      return {};
    });
  }
  // Makes sure 'odd' really fails; otherwise the loop would also pass with both reads succeeding.
  EXPECT_FALSE(get_session_team_role(file.db, "odd").has_value());
}

}  // namespace
}  // namespace qz::storage
