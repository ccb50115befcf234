/*
 * Decides whether a stored session row may come back as a worker of a team run. The check takes
 * the row, the run's project and the run's workspace; it returns the restored worker or the reason
 * for refusal. Agent, project, workspace and creation time each have their own refusal, tried here
 * by changing one thing at a time from a row that passes.
 */
#include "sessions/team_worker_restore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace qz::sessions {
namespace {

using testing::HasError;

storage::PersistedSession worker(std::string agent, std::string project, std::string isolation = "shared") {
  storage::PersistedSession row;
  row.id = "w1";
  row.agent_id = std::move(agent);
  row.project_path = std::move(project);
  row.isolation = std::move(isolation);
  row.created_at = "2026-01-02T03:04:05Z";
  return row;
}

TEST(PersistedTeamWorker, OnlyACodexWorkerOfTheRunsWorkspaceIsRestored) {
  auto restored = check_persisted_team_worker(worker("codex", "/repo"), "/repo", "/repo");
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->workspace, "/repo");
  // A shared session of the run's workspace counts as the run's project.
  EXPECT_TRUE(check_persisted_team_worker(worker("codex", "/ws"), "/repo", "/ws").has_value());

  EXPECT_THAT(check_persisted_team_worker(worker("claude_code", "/repo"), "/repo", "/repo"),
              HasError("Persisted Team worker w1 is owned by claude_code, not Codex"));
  EXPECT_THAT(check_persisted_team_worker(worker("codex", "/other"), "/repo", "/repo"),
              HasError("Persisted Team worker w1 no longer matches the run project"));
  // The row matches the run's project, but the run works in /ws, so passing the project check is
  // not enough.
  EXPECT_THAT(check_persisted_team_worker(worker("codex", "/repo"), "/repo", "/ws"),
              HasError("Persisted Team worker w1 no longer matches the run workspace"));
  auto bad_time = worker("codex", "/repo");
  // The other fields would pass, so the refusal can come from the timestamp alone.
  bad_time.created_at = "yesterday";
  auto refused = check_persisted_team_worker(bad_time, "/repo", "/repo");
  ASSERT_FALSE(refused.has_value());
  // The rest of the message is the parser's own wording, so the test fixes the prefix only.
  EXPECT_THAT(refused.error(), ::testing::StartsWith("Invalid persisted Team worker timestamp: "));
}

}  // namespace
}  // namespace qz::sessions
