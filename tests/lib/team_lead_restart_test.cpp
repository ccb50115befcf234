// A Team run across a restart of the real executable, with the stand-in
// Codex CLI: the second core reopens the lead the way the interface does (its
// own id, its conversation, the Team worktree reused exactly), and the lead
// is still the run's lead: a registered run resumes and the lead takes a
// prompt in it; a start reservation is aborted and lets the lead go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/team_start_kill_fixture.hpp"

namespace qz::lib::team_lead_restart_test {
namespace {

using lib::testing::AppProcess;
using ::testing::HasSubstr;

// Runs two or three core processes one after another on one sandbox, so a later core can know a
// Team run only from what the earlier one left on disk. Each test creates a lead, reserves a run
// with team_start, stops the core with SIGTERM, and carries the ids, worktree path and branch from
// the replies into reopen_lead on the next core. Reopening comes before team_resume or
// team_abort_start. Outcomes are read from the replies and, through SQL, from the stored rows.
class TeamLeadRestartTest : public lib::testing::TeamStartKillFixture {
 protected:
  void SetUp() override {
    TeamStartKillFixture::SetUp();
    // A git worktree's branch normally starts from a commit, so the repository gets one before a
    // test starts a run.
    commit_repository();
  }

  // The lead as the interface reopens it after a restart.
  static qz::testing::HttpReply reopen_lead(const AppProcess::Bridge& bridge, const std::filesystem::path& repo,
                                            const std::string& lead, const std::string& conversation,
                                            const std::string& worktree, const std::string& branch) {
    // The arguments are spliced into the JSON unescaped, so none of them may hold a quote or a
    // backslash.
    return call(bridge, "create_session",
                R"({"projectPath":")" + repo.string() + R"(","agentId":"codex","requestedSessionId":")" + lead +
                    R"(","resumeCliSessionId":")" + conversation + R"(","isolation":"worktree","resumeWorktreePath":")" +
                    worktree + R"(","resumeBranch":")" + branch + R"(","mustReuseExactWorktree":true})");
  }

  // Plain strings, so they outlive the core that produced them. The worktree and branch are the
  // lead's, and the worker is created in the same ones.
  struct RegisteredRun {
    std::string lead;
    std::string run;
    std::string worktree;
    std::string branch;
    std::string worker;
  };

  // A registered run of the lead and one worker, as the interface makes it.
  RegisteredRun register_run(const AppProcess::Bridge& bridge) {
    // Checks here are EXPECT because a gtest ASSERT cannot be used in a function that returns a
    // value. A failed step therefore does not stop the helper, and the caller has to check the
    // result, as it does with the worker's id.
    RegisteredRun made;
    made.lead = create_lead(bridge, repo_);
    // The order is fixed: team_start's reply supplies the run id, worktree and branch that the
    // worker's creation needs, and the registration then needs both session ids.
    auto started = call(bridge, "team_start", team_start_body(made.lead));
    EXPECT_EQ(started.status, 200) << started.body;
    made.run = field(started.body, {"run", "id"});
    made.worktree = field(started.body, {"run", "workspacePath"});
    made.branch = field(started.body, {"session", "branch"});
    auto worker = call(bridge, "create_session",
                       R"({"projectPath":")" + repo_.string() + R"(","agentId":"codex","isolation":"worktree",)" +
                           R"("resumeWorktreePath":")" + made.worktree + R"(","resumeBranch":")" + made.branch +
                           R"(","teamRunId":")" + made.run + R"(","teamSlot":1})");
    EXPECT_EQ(worker.status, 200) << worker.body;
    made.worker = field(worker.body, {"id"});
    // Passing the runId from team_start makes this a registration of the reserved run. The
    // worker's slot 1 matches the teamSlot it was created with.
    auto registered =
        call(bridge, "team_register_run",
             R"({"runId":")" + made.run + R"(","leadSessionId":")" + made.lead + R"(","projectPath":")" +
                 repo_.string() + R"(","workspacePath":")" + made.worktree +
                 R"(","multiplier":2,"mode":"strict","members":[)" + R"({"sessionId":")" + made.lead +
                 R"(","slot":0,"role":"lead","name":"Lead"},{"sessionId":")" + made.worker +
                 R"(","slot":1,"role":"worker","name":"Worker 1"}]})");
    EXPECT_EQ(registered.status, 200) << registered.body;
    return made;
  }

  // A core on the sandbox with the run's lead reopened; the resume's answer.
  qz::testing::HttpReply resume_in(AppProcess& core, const RegisteredRun& made) {
    auto bridge = core.wait_for_bridge();
    // Without a bridge there is nothing to call, so an empty reply goes back and the caller's
    // check for status 200 has to catch it.
    if (!bridge) return {};
    // The conversation id comes from the sessions row, so an earlier core must have stored it
    // before it stopped.
    auto reopened = reopen_lead(*bridge, repo_, made.lead,
                                text("SELECT cli_session_id FROM sessions WHERE id = '" + made.lead + "'"),
                                made.worktree, made.branch);
    EXPECT_EQ(reopened.status, 200) << reopened.body;
    return call(*bridge, "team_resume", R"({"runId":")" + made.run + R"("})");
  }

  void stop(AppProcess& core) {
    core.send_signal(SIGTERM);
    // Waiting for the exit, not just sending the signal, keeps the next step from touching the
    // database while this core still runs.
    EXPECT_EQ(core.wait(std::chrono::seconds(60)), 0) << core.stderr_text();
  }

  std::string binding(const std::string& session) {
    // In SQL, joining NULL with || gives NULL, so without COALESCE a session outside a run would
    // lose the whole value. With it, a lead of run R reads "R lead" and a released session reads
    // "none none".
    return text("SELECT COALESCE(team_run_id, 'none') || ' ' || COALESCE(team_role, 'none') FROM sessions WHERE id = '" +
                session + "'");
  }
};

TEST_F(TeamLeadRestartTest, ReopenedLeadKeepsItsRunAndTakesPrompts) {
  std::string lead;
  std::string run;
  std::string worktree;
  std::string branch;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    auto started = call(*bridge, "team_start", team_start_body(lead));
    ASSERT_EQ(started.status, 200) << started.body;
    run = field(started.body, {"run", "id"});
    worktree = field(started.body, {"run", "workspacePath"});
    branch = field(started.body, {"session", "branch"});
    ASSERT_EQ(field(started.body, {"session", "isolation"}), "worktree") << started.body;
    auto worker = call(*bridge, "create_session",
                       R"({"projectPath":")" + repo_.string() + R"(","agentId":"codex","isolation":"worktree",)" +
                           R"("resumeWorktreePath":")" + worktree + R"(","resumeBranch":")" + branch +
                           R"(","teamRunId":")" + run + R"(","teamSlot":1})");
    ASSERT_EQ(worker.status, 200) << worker.body;
    auto registered =
        call(*bridge, "team_register_run",
             R"({"runId":")" + run + R"(","leadSessionId":")" + lead + R"(","projectPath":")" + repo_.string() +
                 R"(","workspacePath":")" + worktree + R"(","multiplier":2,"mode":"strict","members":[)" +
                 R"({"sessionId":")" + lead + R"(","slot":0,"role":"lead","name":"Lead"},{"sessionId":")" +
                 field(worker.body, {"id"}) + R"(","slot":1,"role":"worker","name":"Worker 1"}]})");
    ASSERT_EQ(registered.status, 200) << registered.body;
    first.send_signal(SIGTERM);
    ASSERT_EQ(first.wait(std::chrono::seconds(60)), 0) << first.stderr_text();
  }
  // Read only after the first core has exited, so this is what a restart would really find. The
  // reopening is pointless without a stored conversation, hence the check that follows.
  const std::string conversation = text("SELECT cli_session_id FROM sessions WHERE id = '" + lead + "'");
  ASSERT_NE(conversation, "NULL");

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto reopened = reopen_lead(*bridge, repo_, lead, conversation, worktree, branch);
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  // Checked before team_resume, so the reopening alone must have kept the binding.
  EXPECT_EQ(binding(lead), run + " lead");

  auto resumed = call(*bridge, "team_resume", R"({"runId":")" + run + R"("})");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  // Status 200 alone is not enough, since the reply carries its own list of failures, which must
  // be empty.
  EXPECT_THAT(resumed.body, HasSubstr(R"("failures":[])"));

  auto sent = call(*bridge, "send_message",
                   R"({"sessionId":")" + lead + R"(","prompt":"Plan the work","skipContextEnrichment":true})");
  EXPECT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.body, "null");
  EXPECT_EQ(binding(lead), run + " lead");
  // The prompt was admitted as the lead's turn in the run.
  EXPECT_EQ(text("SELECT member_role || ' ' || turn_kind FROM team_turn_ledger WHERE session_id = '" + lead +
                 "' ORDER BY started_at DESC LIMIT 1"),
            "lead user");

  second.send_signal(SIGTERM);
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.stderr_text();
}

// A worker stored as crashed in an interrupted run is brought back by the
// resume, which sets the run running: its row must be live again, or the
// next restart would leave the worker out of the running run.
TEST_F(TeamLeadRestartTest, AWorkerRevivedByAResumeIsStillInTheRunAfterTheNextRestart) {
  RegisteredRun made;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    made = register_run(*bridge);
    ASSERT_FALSE(made.worker.empty());
    stop(first);
  }
  {
    // The rows are edited between two cores, and the block closes the connection before the second
    // one starts.
    auto connection = storage::Connection::open(sandbox_.database().string());
    ASSERT_TRUE(connection.has_value());
    // Only the worker's row is changed. The run update needs no WHERE because this sandbox holds a
    // single run.
    ASSERT_TRUE(connection
                    ->execute_batch("UPDATE team_members SET status = 'crashed', closed_at = 1 WHERE role = 'worker'; "
                                    "UPDATE team_runs SET status = 'interrupted'")
                    .has_value());
  }
  {
    AppProcess second(sandbox_, {});
    auto resumed = resume_in(second, made);
    ASSERT_EQ(resumed.status, 200) << resumed.body;
    EXPECT_THAT(resumed.body, HasSubstr(R"("workers":[{"session":{"id":")" + made.worker));
    stop(second);
  }
  // Both columns matter: a row set to idle but still closed would read "idle 1" from the closed_at
  // written above.
  EXPECT_EQ(text("SELECT status || ' ' || COALESCE(closed_at, 'open') FROM team_members WHERE session_id = '" +
                 made.worker + "'"),
            "idle open");

  // Nothing edits the database this time, so the third core finds the worker only if the second
  // one's resume stored it as live.
  AppProcess third(sandbox_, {});
  auto resumed = resume_in(third, made);
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_THAT(resumed.body, HasSubstr(R"("workers":[{"session":{"id":")" + made.worker));
  stop(third);
}

TEST_F(TeamLeadRestartTest, ReservationAbortedAfterTheLeadsReopeningLetsTheLeadGo) {
  std::string lead;
  std::string started;
  {
    AppProcess first(sandbox_, {});
    auto bridge = first.wait_for_bridge();
    ASSERT_TRUE(bridge);
    lead = create_lead(*bridge, repo_);
    ASSERT_FALSE(lead.empty());
    auto reply = call(*bridge, "team_start", team_start_body(lead));
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The whole reply is kept because the run id, worktree path and branch are all taken from it
    // after the first core is gone. No team_register_run follows, so the run is still a
    // reservation at the restart.
    started = reply.body;
    first.send_signal(SIGTERM);
    ASSERT_EQ(first.wait(std::chrono::seconds(60)), 0) << first.stderr_text();
  }
  const std::string run = field(started, {"run", "id"});

  AppProcess second(sandbox_, {});
  auto bridge = second.wait_for_bridge();
  ASSERT_TRUE(bridge);
  auto reopened = reopen_lead(*bridge, repo_, lead, text("SELECT cli_session_id FROM sessions WHERE id = '" + lead + "'"),
                              field(started, {"run", "workspacePath"}), field(started, {"session", "branch"}));
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  // Shows that the lead is bound even though the run was never registered. Without this check, the
  // "none none" after the abort could pass on a lead that was never bound.
  EXPECT_EQ(binding(lead), run + " lead");

  auto aborted = call(*bridge, "team_abort_start", R"({"runId":")" + run + R"("})");
  EXPECT_EQ(aborted.status, 200) << aborted.body;
  // An aborted reservation is stored as completed. The abort must also undo both halves of the
  // start: the lead's move into the worktree and its binding to the run.
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(lead_workspace(lead), "shared none none");
  EXPECT_EQ(binding(lead), "none none");

  second.send_signal(SIGTERM);
  EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << second.stderr_text();
}

}  // namespace
}  // namespace qz::lib::team_lead_restart_test
