/*
 * Tests how a persisted session row is turned into a restore record and which rows are refused.
 * Each case starts from the same valid row; a refusal case spoils one aspect of it and expects the
 * exact error text, so the other fields must stay acceptable for the intended check to answer.
 */
#include "sessions/handover_restore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using qz::testing::HasError;

// A row that passes the checks below: reserved status, known agent id, RFC 3339 timestamp, and
// shared isolation with no worktree path.
storage::PersistedSession handover_row() {
  storage::PersistedSession row;
  row.id = "s1";
  row.name = "Session 1";
  row.project_path = "/projects/app";
  row.status = "handover-source";
  row.created_at = "2024-05-01T13:45:12.345+00:00";
  row.agent_id = "codex";
  row.isolation = "shared";
  row.model = "gpt";
  row.is_pinned = true;
  return row;
}

TEST(HandoverRestore, RebuildsTheReservedSessionFromItsRow) {
  auto restored = handover_restore_record_from_row(handover_row());
  ASSERT_THAT(restored, qz::testing::IsOk());
  EXPECT_EQ(restored->status, agents::LiveSessionStatus::kHandoverSource);
  EXPECT_EQ(restored->agent_id, agents::AgentId::kCodex);
  EXPECT_EQ(restored->model, "gpt");
  EXPECT_TRUE(restored->is_pinned);
  // Shared isolation with no recorded worktree leaves the workspace path unset.
  EXPECT_EQ(restored->workspace_path, std::nullopt);
}

TEST(HandoverRestore, RefusesRowsItCannotRestore) {
  auto idle = handover_row();
  idle.status = "idle";
  EXPECT_THAT(handover_restore_record_from_row(idle),
              HasError("Persisted session s1 is not reserved as a handover source"));
  auto grok = handover_row();
  grok.agent_id = "grok";
  EXPECT_THAT(handover_restore_record_from_row(grok), HasError("Unknown persisted agent id for handover restore: grok"));
  auto stamped = handover_row();
  stamped.created_at = "yesterday";
  EXPECT_THAT(handover_restore_record_from_row(stamped),
              HasError("Invalid persisted session timestamp: yesterday is not an RFC 3339 date and time"));
  // A recorded worktree must be an isolated checkout of the project.
  qz::testing::GitRepo project;
  qz::testing::GitRepo stranger;
  project.commit_file("a.txt", "a");
  stranger.commit_file("b.txt", "b");
  // Status, agent id and timestamp stay valid here, so the refusal comes from the checkout
  // belonging to another repository than the project.
  auto foreign = handover_row();
  foreign.project_path = project.path().string();
  foreign.isolation = "worktree";
  foreign.worktree_path = stranger.path().string();
  EXPECT_THAT(handover_restore_record_from_row(foreign),
              HasError("Isolated checkout belongs to a different Git repository"));
}

}  // namespace
}  // namespace qz::sessions
