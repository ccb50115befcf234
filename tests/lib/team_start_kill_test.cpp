// A Team start cut off by a kill at each of its steps, through the real
// executable and the stand-in Codex CLI, then a start on the same data
// folder: the run can be ended, no Team worktree or branch without work is
// left, and the reservation's worker sessions are gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "lib/team_start_kill_fixture.hpp"

namespace qz::lib::team_start_kill_test {
namespace {

using lib::testing::AppProcess;
using ::testing::HasSubstr;
using ::testing::Not;

struct KillCase {
  const char* step;         // QUILLARBOR_KILL_AT; empty: the test kills the core itself
  bool worker_before_kill;  // a worker session is created before the kill
};

class TeamStartKillTest : public lib::testing::TeamStartKillFixture, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    commit_repository();
  }
};

TEST_P(TeamStartKillTest, NextStartEndsTheRunAndLeavesNoTeamCheckout) {
  const KillCase& kill = GetParam();
  std::string lead;
  {
    if (*kill.step != '\0') sandbox_.set_env("QUILLARBOR_KILL_AT", kill.step);
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    auto started = call(*bridge, "team_start", team_start_body(lead));
    if (kill.worker_before_kill) {
      ASSERT_EQ(started.status, 200) << started.body;
      const std::string run = field(started.body, {"run", "id"});
      const std::string worker_request =
          R"({"projectPath":")" + field(started.body, {"run", "projectPath"}) +
          R"(","agentId":"codex","isolation":")" + field(started.body, {"session", "isolation"}) +
          R"(","resumeWorktreePath":")" + field(started.body, {"run", "workspacePath"}) + R"(","resumeBranch":")" +
          field(started.body, {"session", "branch"}) + R"(","teamRunId":")" + run + R"(","teamSlot":1})";
      auto worker = call(*bridge, "create_session", worker_request);
      ASSERT_EQ(worker.status, 200) << worker.body;
      if (*kill.step == '\0') {
        first.send_signal(SIGKILL);
      } else {
        const std::string worker_id = field(worker.body, {"id"});
        auto registered = call(
            *bridge, "team_register_run",
            R"({"runId":")" + run + R"(","leadSessionId":")" + lead + R"(","projectPath":")" +
                field(started.body, {"run", "projectPath"}) + R"(","workspacePath":")" +
                field(started.body, {"run", "workspacePath"}) +
                R"(","multiplier":2,"mode":"strict","members":[{"sessionId":")" + lead +
                R"(","slot":0,"role":"lead","name":"Lead"},{"sessionId":")" + worker_id +
                R"(","slot":1,"role":"worker","name":"Worker 1"}]})");
        EXPECT_NE(registered.status, 200) << registered.body;
      }
    } else {
      EXPECT_NE(started.status, 200) << started.body;
    }
    ASSERT_EQ(first.wait(), 128 + SIGKILL) << first.stderr_text();
  }
  sandbox_.set_env("QUILLARBOR_KILL_AT", std::nullopt);

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto listed = call(*bridge, "team_recover_interrupted", "{}");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // A reservation is offered for aborting; a start killed before it has none.
  std::string run;
  if (auto parsed = json::parse(listed.body); parsed && parsed->as_array() && !parsed->as_array()->empty()) {
    ASSERT_EQ(parsed->as_array()->size(), 1u) << listed.body;
    run = *parsed->as_array()->front().find("id")->as_string();
  }
  EXPECT_EQ(run.empty(), std::string_view(kill.step).starts_with("team_start.") &&
                             std::string_view(kill.step) != "team_start.reserved")
      << listed.body;
  if (!run.empty()) {
    auto aborted = call(*bridge, "team_abort_start", R"({"runId":")" + run + R"("})");
    EXPECT_EQ(aborted.status, 200) << aborted.body;
    EXPECT_THAT(aborted.body, HasSubstr(R"("worktree_path":null)"));
    auto again = call(*bridge, "team_recover_interrupted", "{}");
    EXPECT_EQ(again.body, "[]");
  }
  // The lead is back on the opened checkout, bound to no run, and no
  // worker session of the reservation is left.
  EXPECT_EQ(lead_workspace(lead), "shared none none");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE team_role = 'worker'"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs WHERE status = 'running'"), "0");

  // Once the interface has recovered its sessions, the worktree collection
  // takes what no session names: no Team worktree or branch is left.
  EXPECT_EQ(call(*bridge, "frontend_ready", R"({"startupSessionRecoveryComplete":true})").status, 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string worktrees;
  std::string branches;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    worktrees = git("worktree list --porcelain");
    branches = git("branch --list 'qz/team-*'");
  } while ((worktrees.find("qz/team-") != std::string::npos || !branches.empty()) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_THAT(worktrees, Not(HasSubstr("qz/team-")));
  EXPECT_EQ(branches, "");
  EXPECT_EQ(git("status --porcelain"), "");
}

INSTANTIATE_TEST_SUITE_P(Steps, TeamStartKillTest,
                         ::testing::Values(KillCase{"team_start.worktree_created", false},
                                           KillCase{"team_start.lead_prepared", false},
                                           KillCase{"team_start.reserved", false},
                                           KillCase{"", true},
                                           KillCase{"team_register.before_registration", true}),
                         [](const auto& info) {
                           std::string name = *info.param.step ? info.param.step : "after_team_start";
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace qz::lib::team_start_kill_test
