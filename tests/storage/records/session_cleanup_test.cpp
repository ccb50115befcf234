#include "storage/records/session_cleanup.hpp"

#include "core/time/time_text.hpp"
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

// The cut-off is strict text order on +00:00 times; never-closed sessions keep theirs.
TEST(SessionCleanup, ExpiredMessagesGoOnlyForSessionsClosedBeforeTheCutOff) {
  RecordsFile file;
  const auto now = *time::parse_rfc3339("2025-03-11T10:00:00+00:00");
  time::ManualClock clock(now);
  file.session("old", ", closed_at", ", '2025-03-01T09:59:59+00:00'");
  file.session("edge", ", closed_at", ", '2025-03-01T10:00:00+00:00'");
  file.session("open");
  file.sql(
      "UPDATE sessions SET status = 'connected' WHERE id = 'open';"
      "INSERT INTO session_messages (id, session_id, role, content, timestamp, sort_order) VALUES "
      "('m1', 'old', 'user', 'a', 't', 0), ('m2', 'old', 'user', 'b', 't', 1), ('m3', 'edge', 'user', 'c', 't', 0),"
      "('m4', 'open', 'user', 'd', 't', 0)");
  EXPECT_THAT(delete_expired_session_messages(file.db, 10, clock), HasValue(2u));
  EXPECT_THAT(file.rows("SELECT id FROM session_messages ORDER BY id"), ElementsAre("m3", "m4"));
  // A retention reaching back before the clock's range deletes nothing.
  EXPECT_THAT(delete_expired_session_messages(file.db, 4'000'000'000u, clock), HasValue(0u));
  EXPECT_THAT(delete_expired_session_messages(file.db, 0, clock), HasValue(1u));
}

TEST(SessionCleanup, OrphanedConnectedSessionsCloseUnlessMarkedOpen) {
  RecordsFile file;
  file.session("a");
  file.session("b");
  file.session("c");
  file.sql("UPDATE sessions SET status = 'connected' WHERE id IN ('a', 'b'); UPDATE sessions SET was_open = 1 WHERE id = 'b'");
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T"), HasValue(1u));
  EXPECT_THAT(file.rows("SELECT id, status, closed_at FROM sessions ORDER BY id"),
              ElementsAre("a|closed|T", "b|connected|NULL", "c|closed|NULL"));
  EXPECT_THAT(close_orphaned_connected_sessions(file.db, "T2"), HasValue(0u));
}

TEST(SessionUpdates, GoalRefinementWorkspaceRestoreRetireAndRuntimeConfig) {
  RecordsFile file;
  file.session("s");
  file.session("pinned", ", goal_summary, goal_pinned", ", 'keep', 1");
  EXPECT_THAT(refine_session_goal(file.db, "pinned", "new"), HasValue(false));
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
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "s", "T"), IsOk());
  EXPECT_THAT(retire_duplicate_worktree_owner(file.db, "nope", "T"), IsOk());
  EXPECT_THAT(file.rows("SELECT isolation, worktree_path, branch, base_tree_sha, model, reasoning_effort, status, "
                        "was_open, closed_at FROM sessions WHERE id = 's'"),
              ElementsAre("worktree|/w|b|NULL|m|NULL|closed|0|T"));
}

}  // namespace
}  // namespace qz::storage
