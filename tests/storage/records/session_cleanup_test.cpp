/*
 * Runs the orphan cleanup and a series of single-session updates on a real records database and
 * reads the rows back as text with the columns joined by a bar. A test seeds sessions through
 * RecordsFile, calls the storage function on file.db, then checks the returned result and the
 * stored columns. Later steps build on the rows that earlier ones left, so their order matters.
 */
#include "storage/records/session_cleanup.hpp"

#include "storage/records/records_test_support.hpp"
#include "storage/records/session_updates.hpp"

namespace qz::storage {
namespace {

using testing::db_error;
using testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

TEST(SessionCleanup, OrphanedConnectedSessionsCloseUnlessMarkedOpen) {
  RecordsFile file;
  file.session("a");
  file.session("b");
  file.session("c");
  file.sql("UPDATE sessions SET status = 'connected' WHERE id IN ('a', 'b'); UPDATE sessions SET was_open = 1 WHERE id = 'b'");
  // Just one row qualifies: a is connected with no open mark, b has was_open = 1, and c is not
  // connected. The result is the number of rows closed, hence 1.
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T"), HasValue(1u));
  EXPECT_THAT(file.rows("SELECT id, status, closed_at FROM sessions ORDER BY id"),
              ElementsAre("a|closed|T", "b|connected|NULL", "c|closed|NULL"));
  // The first call moved a out of connected, so a repeat finds nothing to close and returns 0.
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T2"), HasValue(0u));
}

TEST(SessionUpdates, GoalRefinementWorkspaceRestoreRetireAndRuntimeConfig) {
  RecordsFile file;
  file.session("s");
  file.session("pinned", ", goal_summary, goal_pinned", ", 'keep', 1");
  EXPECT_THAT(refine_session_goal(file.db, "pinned", "new"), HasValue(false));
  // An absent goal still counts as a refinement on an unpinned session. False is the answer for a
  // pinned or an unknown one.
  EXPECT_THAT(refine_session_goal(file.db, "s", std::nullopt), HasValue(true));
  EXPECT_THAT(refine_session_goal(file.db, "nope", "x"), HasValue(false));
  EXPECT_THAT(file.rows("SELECT goal_summary FROM sessions WHERE id = 'pinned'"), ElementsAre("keep"));

  EXPECT_THAT(restore_session_workspace(file.db, "s", "worktree", "/w", "b", std::nullopt), IsOk());
  EXPECT_THAT(restore_session_workspace(file.db, "nope", "shared", std::nullopt, std::nullopt, std::nullopt),
              HasError(db_error("Restore session workspace failed: session nope was not found")));
  EXPECT_THAT(set_session_runtime_config(file.db, "s", "m", std::nullopt), IsOk());
  EXPECT_THAT(set_session_runtime_config(file.db, "nope", "m", "high"),
              HasError(db_error("Set session runtime config failed: session nope was not found")));
  // Makes the row look live first, so the closed, 0 and T read back below must come from the
  // retirement.
  file.sql("UPDATE sessions SET status = 'idle', was_open = 1 WHERE id = 's'");
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "s", "T"), IsOk());
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "nope", "T"), IsOk());
  EXPECT_THAT(file.rows("SELECT isolation, worktree_path, branch, base_tree_sha, model, reasoning_effort, status, "
                        "was_open, closed_at FROM sessions WHERE id = 's'"),
              ElementsAre("worktree|/w|b|NULL|m|NULL|closed|0|T"));
}

}  // namespace
}  // namespace qz::storage
