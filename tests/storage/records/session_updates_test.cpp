/*
 * Checks the single-session updates and lookups: what they report for an unknown id, which columns
 * they change and which they leave alone. The tests seed rows through RecordsFile, call the
 * function on file.db and then read the columns back with SQL, since a successful result alone
 * does not show what was written. Within a test the calls run on the same session one after
 * another, so each expectation depends on the state left by the steps before it.
 */
#include "storage/records/session_updates.hpp"

#include <functional>

#include "storage/records/records_test_support.hpp"
#include "storage/records/session_lookups.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Checked updates name the missing id; plain ones succeed without effect.
TEST(SessionUpdates, CheckedAndPlainUpdatesOnAnUnknownSession) {
  RecordsFile file;
  // Pairs a call with the exact error it must give. The lambdas capture file by reference, so they
  // have to run while it is alive.
  struct Checked {
    std::function<Result<void>()> call;
    std::string text;
  };
  const std::vector<Checked> checked = {
      {[&] { return update_session_lifecycle(file.db, "nope", "idle", true); },
       "Update session lifecycle failed: session nope was not found"},
      {[&] { return set_session_pinned_flag(file.db, "nope", true); },
       "Set session pinned failed: session nope was not found"},
      {[&] { return set_session_cli_session_id_strict(file.db, "nope", "cli"); },
       "Set cli_session_id failed: session nope was not found"},
      {[&] { return set_session_auto_continue_flag(file.db, "nope", true); },
       "Set session auto_continue failed: session nope was not found"},
      {[&] { return set_session_base_tree(file.db, "nope", "tree"); },
       "Set session base tree failed: session nope was not found"},
  };
  for (const auto& c : checked) {
    // Names the failing case in the test output, since the cases share one assertion.
    SCOPED_TRACE(c.text);
    EXPECT_THAT(c.call(), HasError(db_error(c.text)));
  }
  const std::vector<std::function<Result<void>()>> plain = {
      [&] { return set_session_cli_session_id(file.db, "nope", "cli"); },
      [&] { return set_session_was_open(file.db, "nope", true); },
      [&] { return set_session_isolation(file.db, "nope", "worktree", "/w", "b"); },
      [&] { return set_session_status(file.db, "nope", "idle"); },
      [&] { return set_session_had_activity(file.db, "nope"); },
      [&] { return set_session_last_finished_at(file.db, "nope", "t"); },
      [&] { return update_session_goal(file.db, "nope", "g", true); },
      [&] { return close_session_with_details(file.db, "nope", "cli", "m", "t"); },
  };
  for (const auto& call : plain) EXPECT_THAT(call(), IsOk());
  // Neither checked nor plain: an unknown session is reported as false, the same answer as for one
  // that is already closed.
  EXPECT_THAT(mark_session_row_closed_if_stale(file.db, "nope", "t"), HasValue(false));
}

TEST(SessionUpdates, BaseTreeStaleCloseAndCloseWithDetails) {
  RecordsFile file;
  file.session("s");
  file.sql("UPDATE sessions SET status = 'idle', cli_session_id = 'cli', model = 'm', was_open = 1");
  // Writing an absent tree does not use up the slot. The first real value fills it, and second is
  // then ignored although the call succeeds, so the row reads first below.
  ASSERT_THAT(set_session_base_tree(file.db, "s", std::nullopt), IsOk());
  ASSERT_THAT(set_session_base_tree(file.db, "s", "first"), IsOk());
  ASSERT_THAT(set_session_base_tree(file.db, "s", "second"), IsOk());
  // True means that this call closed the row. The repeat finds it closed, returns false and leaves
  // closed_at at t1 instead of moving it to t2.
  EXPECT_THAT(mark_session_row_closed_if_stale(file.db, "s", "t1"), HasValue(true));
  EXPECT_THAT(mark_session_row_closed_if_stale(file.db, "s", "t2"), HasValue(false));
  // The stale close changes status and closed_at but keeps was_open at 1 and the CLI id, unlike
  // the close with details below, which sets was_open to 0.
  EXPECT_THAT(file.rows("SELECT base_tree_sha, status, closed_at, was_open, cli_session_id FROM sessions"),
              ElementsAre("first|closed|t1|1|cli"));
  // A close that knows no conversation id or model (a run that never loaded
  // the session) keeps the stored ones; a given one replaces it.
  file.sql("UPDATE sessions SET status = 'errored'");
  ASSERT_THAT(close_session_with_details(file.db, "s", std::nullopt, std::nullopt, "t3"), IsOk());
  EXPECT_THAT(file.rows("SELECT status, cli_session_id, model, closed_at, was_open FROM sessions"),
              ElementsAre("closed|cli|m|t3|0"));
  // The session is already closed, yet this close applies again and moves closed_at from t3 to t4.
  ASSERT_THAT(close_session_with_details(file.db, "s", "cli-2", "m-2", "t4"), IsOk());
  EXPECT_THAT(file.rows("SELECT status, cli_session_id, model, closed_at, was_open FROM sessions"),
              ElementsAre("closed|cli-2|m-2|t4|0"));
  // The pin is stored even when the goal is absent, so the row ends with a NULL goal and
  // goal_pinned = 1.
  ASSERT_THAT(update_session_goal(file.db, "s", std::nullopt, true), IsOk());
  ASSERT_THAT(set_session_isolation(file.db, "s", "worktree", "/w", std::nullopt), IsOk());
  // The lifecycle update sets status and was_open together, which turns was_open back to 1 after
  // the close had cleared it.
  ASSERT_THAT(update_session_lifecycle(file.db, "s", "handover-source", true), IsOk());
  EXPECT_THAT(file.rows("SELECT goal_summary, goal_pinned, isolation, worktree_path, branch, status, was_open "
                        "FROM sessions"),
              ElementsAre("NULL|1|worktree|/w|NULL|handover-source|1"));
}

// Covers three kinds of answer: an empty optional for a missing session, a plain value where
// absence has a natural meaning, and an error when a stored value has the wrong type.
TEST(SessionLookups, AbsentForUnknownSessionsAndFlagsReadAsNonZero) {
  RecordsFile file;
  EXPECT_THAT(get_session_workspace_info(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_worktree_info(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_runtime_config(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_pinned(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(get_session_auto_continue(file.db, "nope"), HasValue(std::nullopt));
  EXPECT_THAT(session_has_messages(file.db, "nope"), HasValue(false));
  // With no sessions stored the first icon index is 0.
  EXPECT_THAT(next_session_icon_index(file.db), HasValue(0));
  for (int i = 0; i < 13; ++i) file.session("s" + std::to_string(i));
  // Gives the two open sessions creation times that run against their ids: s1 gets c19 and s2 gets
  // c18. is_pinned = 2 tests a flag that is neither 0 nor 1.
  file.sql(
      "UPDATE sessions SET is_pinned = 2, was_open = 1, created_at = 'c' || (20 - CAST(substr(id, 2) AS INT)) "
      "WHERE id IN ('s1', 's2')");
  // Thirteen sessions give 3, not 13, so the index is not simply the number of rows.
  EXPECT_THAT(next_session_icon_index(file.db), HasValue(3));
  EXPECT_THAT(get_session_pinned(file.db, "s1"), HasValue(std::optional<bool>(true)));
  // A known session with no model or effort gives a present but empty config, unlike the empty
  // optional for an unknown session.
  EXPECT_THAT(get_session_runtime_config(file.db, "s1"),
              HasValue(std::optional<SessionRuntimeConfig>(SessionRuntimeConfig{})));
  EXPECT_THAT(get_session_workspace_info(file.db, "s1"),
              HasValue(std::optional<SessionWorkspaceInfo>({"/p", "shared", {}, {}, {}})));
  // Oldest first by created_at, so s2 with c18 comes before s1 with c19. Sorting by id would give
  // the reverse.
  EXPECT_THAT(list_open_session_ids(file.db), HasValue(std::vector<std::string>{"s2", "s1"}));
  // SQLite stores this text as it is, even in a column meant for integers. The lookup must then
  // fail with the column's name rather than read the flag as true or false.
  file.sql("UPDATE sessions SET auto_continue = 'yes' WHERE id = 's3'");
  EXPECT_THAT(get_session_auto_continue(file.db, "s3"),
              HasError(db_error("Get session auto_continue failed: Invalid column type Text at index: 0, name: "
                                "auto_continue")));
}

TEST(SessionUpdates, GoalRefinementWorkspaceRestoreRetireAndRuntimeConfig) {
  RecordsFile file;
  file.session("s");
  file.session("pinned", ", goal_summary, goal_pinned", ", 'keep', 1");
  EXPECT_THAT(refine_session_goal(file.db, "pinned", "new"), HasValue(false));
  // Only the pin blocks a refinement. An unpinned session accepts even an absent goal and returns
  // true.
  EXPECT_THAT(refine_session_goal(file.db, "s", std::nullopt), HasValue(true));
  EXPECT_THAT(refine_session_goal(file.db, "nope", "x"), HasValue(false));
  EXPECT_THAT(file.rows("SELECT goal_summary FROM sessions WHERE id = 'pinned'"), ElementsAre("keep"));

  EXPECT_THAT(restore_session_workspace(file.db, "s", "worktree", "/w", "b", std::nullopt), IsOk());
  EXPECT_THAT(restore_session_workspace(file.db, "nope", "shared", std::nullopt, std::nullopt, std::nullopt),
              HasError(db_error("Restore session workspace failed: session nope was not found")));
  EXPECT_THAT(set_session_runtime_config(file.db, "s", "m", std::nullopt), IsOk());
  EXPECT_THAT(set_session_runtime_config(file.db, "nope", "m", "high"),
              HasError(db_error("Set session runtime config failed: session nope was not found")));
  file.sql("UPDATE sessions SET status = 'idle', was_open = 1 WHERE id = 's'");
  // Retiring closes the session, clears was_open and stamps closed_at, but leaves isolation, path
  // and branch as they were. For an unknown session it succeeds without effect.
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "s", "T"), IsOk());
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "nope", "T"), IsOk());
  EXPECT_THAT(file.rows("SELECT isolation, worktree_path, branch, base_tree_sha, model, reasoning_effort, status, "
                        "was_open, closed_at FROM sessions WHERE id = 's'"),
              ElementsAre("worktree|/w|b|NULL|m|NULL|closed|0|T"));
}

}  // namespace
}  // namespace qz::storage
