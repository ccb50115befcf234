#include "orchestration/store/step_workspace.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasErrorContaining;
using ::qz::testing::IsOk;

// Writer w of run r runs attempt 1 in managed session s1, whose isolated
// checkout "wt" was made from the run's project.
class StepWorkspace : public testing::StoreDatabase {
 protected:
  StepWorkspace() {
    for (const char* folder : {"project", "wt"}) std::filesystem::create_directory(dir_.path() / folder);
    project_ = std::filesystem::canonical(dir_.path() / "project").string();
    worktree_ = std::filesystem::canonical(dir_.path() / "wt").string();
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"isolation":"worktree"}}]})");
    sql("UPDATE orchestration_runs SET project_path = '" + project_ + "'");
    seed_attempt("r", "w", 1, "running", ", session_id, budget_admitted_at", ", 's1', 1");
    sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('s1', 'r', 'w', 1, 'agent_turn', 1)");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path, branch) VALUES "
        "('s1', 'n', '" +
        project_ + "', 'connected', 'now', 'worktree', ' " + worktree_ + " ', 'feature')");
  }
  Result<OrchestrationStepAttempt> bind() {
    return bind_admitted_step_workspace(*database_, "r", "w", 1, "s1", clock_);
  }

  std::string project_;
  std::string worktree_;
};

TEST_F(StepWorkspace, BindsOnceThenOnlyConfirms) {
  auto first = bind();
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->worktree_path, worktree_);
  EXPECT_EQ(first->branch, "feature");
  EXPECT_EQ(first->updated_at, 5000);
  // Another spelling of the same directory is the same checkout.
  sql("UPDATE orchestration_step_attempts SET worktree_path = '" + worktree_ + "/.', updated_at = 7");
  auto again = bind();
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->updated_at, 7);
  sql("UPDATE sessions SET branch = 'other'");
  EXPECT_THAT(bind(), HasError(std::string(kRefused) + "workspace binding drift for r/w/1"));
}

TEST_F(StepWorkspace, RefusesWhatIsNotTheStepsIsolatedCheckout) {
  struct Case {
    std::string change;
    std::string error;
    std::string undo;
  };
  const std::string session_back = "UPDATE sessions SET status = 'connected', worktree_path = '" + worktree_ + "'";
  const std::string variant = (dir_.path() / "WT").string();
  for (const Case& c : std::vector<Case>{
           {"UPDATE sessions SET worktree_path = '" + project_ + "/.'",
            std::string(kRefused) + "a V2 worktree agent must use an isolated checkout, not the primary project",
            session_back},
           {"UPDATE sessions SET worktree_path = '" + variant + "'",
            std::string(kRefused) + "cannot canonicalize managed session worktree: ", session_back},
           {"UPDATE sessions SET status = 'closed'",
            std::string(kRefused) + "managed session s1 is not an active worktree session", session_back},
           {"UPDATE orchestration_managed_sessions SET settled_at = 3",
            std::string(kRefused) + "session s1 has a different or settled orchestration owner",
            "UPDATE orchestration_managed_sessions SET settled_at = NULL"},
           {"UPDATE orchestration_runs SET plan_json = '{}'",
            std::string(kRefused) + "authoritative workspace binding is available only for V2 runs", ""},
       }) {
    sql(c.change);
    EXPECT_THAT(bind(), HasErrorContaining(c.error)) << c.change;
    if (!c.undo.empty()) sql(c.undo);
  }
  EXPECT_EQ(text("SELECT COALESCE(worktree_path, 'unbound') FROM orchestration_step_attempts"), "unbound");
}

TEST_F(StepWorkspace, FinalizationFollowsTheSettledOwnersProof) {
  ManagedWorktreeFinalization writer{"s1", "r", "w", 1, "feature", "src", "main", "tgt"};
  EXPECT_THAT(check_managed_worktree_authority(*database_, writer),
              HasError(std::string(kRefused) + "managed worktree finalization requires its exact settled owner"));
  sql("UPDATE orchestration_managed_sessions SET settled_at = 3");
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, result_json, created_at) VALUES ('k', 'r', 'w', 1, 'feature', "
      "'main', 'src', 'tgt', 'completed', '{\"payload\":{\"newSha\":null}}', 1)");
  EXPECT_THAT(check_managed_worktree_authority(*database_, writer), IsOk());
  sql(R"(UPDATE orchestration_merge_operations SET result_json = '{"payload":{"newSha":""},"value":{"newSha":"tgt"}}')");
  EXPECT_THAT(check_managed_worktree_authority(*database_, writer),
              HasError(std::string(kRefused) + "completed merge proof has an invalid newSha outcome"));
  sql("UPDATE orchestration_managed_sessions SET purpose = 'workspace_materialization'");
  EXPECT_THAT(check_managed_worktree_authority(*database_, writer),
              HasError(std::string(kRefused) + "workspace materialization cleanup requires a clean no-op source "
                                               "snapshot"));
  sql("UPDATE orchestration_managed_sessions SET purpose = 'private_review'");
  EXPECT_THAT(check_managed_worktree_authority(*database_, writer),
              HasError(std::string(kRefused) + "this managed capability cannot finalize a retained checkout"));
}

}  // namespace
}  // namespace qz::orchestration
