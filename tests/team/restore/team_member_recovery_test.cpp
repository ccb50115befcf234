// A member coming back or leaving: the recovery of a worker whose agent runs
// again (its recap within the injection budget), a crash of a worker or of
// the lead, a force stop and a drain, each with the digest line the lead gets.

#include "team/restore/team_member_recovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "team/run/team_member_stop.hpp"
#include "team/run/team_run_stop.hpp"
#include "team/team_test_runs.hpp"

namespace qz::team {
namespace {

// The name is built from the session, as in "Worker w1", and the digest texts checked further down
// repeat it word for word.
TeamMember member(std::string session, TeamRole role, TeamMemberStatus status,
                  std::optional<std::string> task = std::nullopt) {
  TeamMember out;
  out.session_id = session;
  out.name = session == "lead" ? "Lead" : "Worker " + session;
  out.role = role;
  out.status = status;
  out.current_task = std::move(task);
  return out;
}

// A lead and one worker w1 with the given status and task; the board holds T1
// (files a, b) in wave 0, assigned to w1, and T2 in wave 0, waiting.
TeamRunState run_with(TeamMemberStatus status, std::optional<std::string> task) {
  TeamRunState run;
  run.runtime.lead_session_id = "lead";
  run.runtime.model_turn_cap = 3;
  run.runtime.requested_multiplier = 3;
  run.runtime.evidence_max_multiplier = 3;
  run.coordinator.lead_session_id = "lead";
  // The lead sits at index 0 and the worker at index 1; the tests read members[1] directly, so
  // this order must stay.
  run.coordinator.members = {member("lead", TeamRole::kLead, TeamMemberStatus::kIdle),
                             member("w1", TeamRole::kWorker, status, std::move(task))};
  TeamTask t1;
  t1.label = "T1";
  t1.title = "Parser";
  t1.goal = "Parse it";
  t1.files = {"a", "b"};
  t1.assigned = "w1";
  // T1 is in progress and assigned to w1 whatever task the caller gives the worker, so a run can
  // hold a worker without a current task beside a board that still names it.
  t1.status = TeamTaskStatus::kInProgress;
  t1.assignment_generation = 2;
  TeamTask t2;
  t2.label = "T2";
  run.coordinator.tasks = {t1, t2};
  return run;
}

using testing::event_kinds;

TEST(TeamMemberRecoveryTest, BringsTheWorkerBackAsItsStateAllows) {
  using S = TeamMemberStatus;
  struct Case {
    const char* name;
    TeamMemberStatus status;
    std::optional<std::string> task;
    bool rebuilt;
    std::vector<TeamEventChange> events;
    TeamMemberStatus after;
  };
  const std::string t1_resumed = R"({"task":"T1","rebuilt":false})";
  // The expected status after recovery follows from the old status and the task together. A
  // rebuilt crashed worker comes back to life, while one merely resumed stays crashed. An idle
  // worker with T1 goes to working, but a draining one stays draining. T9 is not on the board, so
  // the mismatch is recorded and the status is left alone.
  const Case cases[] = {
      {"crashed, merely resumed", S::kCrashed, std::nullopt, false, {}, S::kCrashed},
      // Revived idle, it takes the waiting task in the same batch.
      {"crashed, rebuilt", S::kCrashed, std::nullopt, true,
       {{"member_rebuilt", "w1", R"({"task":null,"revived":true})"}}, S::kWorking},
      {"spawning, no task", S::kSpawning, std::nullopt, false, {{"member_resumed", "w1", R"({"task":null})"}}, S::kIdle},
      {"idle, no task", S::kIdle, std::nullopt, true, {{"member_rebuilt", "w1", R"({"task":null})"}}, S::kIdle},
      {"idle with its task", S::kIdle, "T1", false, {{"member_resumed", "w1", t1_resumed}}, S::kWorking},
      {"draining with its task", S::kDraining, "T1", true,
       {{"member_rebuilt", "w1", R"({"task":"T1","rebuilt":true})"}}, S::kDraining},
      {"a task gone from the board", S::kWorking, "T9", false,
       {{"recovery_inconsistent_assignment", "w1", R"({"task":"T9"})"}}, S::kWorking},
      {"closed", S::kClosed, "T1", true, {}, S::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamRunState run = run_with(c.status, c.task);
    // Both tasks are in wave 0, so admitting it lets the revived worker take T2.
    run.admitted_wave = 0;
    const TeamChangeBatch batch = recover_team_member(run, "w1", c.rebuilt, 50);
    std::vector<TeamEventChange> events;
    for (const TeamStoreChange& change : batch.changes) {
      // Keeps the events in batch order and skips the other kinds of change, which this table does
      // not cover.
      if (const auto* event = std::get_if<TeamEventChange>(&change)) events.push_back(*event);
    }
    // Taking T2 adds events of its own after the rebuild, and only the first is compared. If the
    // batch had no event at all, the resize would add a blank one and the comparison below would
    // still fail.
    if (c.status == S::kCrashed && c.rebuilt) events.resize(1);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(run.coordinator.members[1].status, c.after);
    // Only a worker with a task on the board gets a recap; nobody else is
    // handed work by the recovery itself.
    const bool recap = c.task == std::optional<std::string>("T1") && c.status != S::kClosed;
    const auto recaps = std::ranges::count_if(batch.messages, [](const auto& m) { return m.kind == "recovery"; });
    EXPECT_EQ(recaps, recap ? 1 : 0);
    // Messages beyond the recap are expected in one case only, the revived worker that is handed
    // T2. In the other cases the recap, if there is one, is the whole list.
    EXPECT_EQ(batch.messages.size() > static_cast<std::size_t>(recaps), c.status == S::kCrashed && c.rebuilt);
  }
  TeamRunState run = run_with(S::kIdle, "T1");
  // The lead is not recovered this way: even a rebuild leaves the batch without changes.
  EXPECT_TRUE(recover_team_member(run, "lead", true, 1).changes.empty());
}

TEST(TeamMemberRecoveryTest, TheRecapRepeatsTheDurableAssignmentWithinTheBudget) {
  TeamRunState run = run_with(TeamMemberStatus::kWorking, "T1");
  // The recap takes the next number, so 6 here gives the #7 in the text below.
  run.coordinator.message_sequence = 6;
  const TeamChangeBatch resumed = recover_team_member(run, "w1", false, 50);
  ASSERT_EQ(resumed.messages.size(), 1U);
  EXPECT_EQ(resumed.messages[0].kind, "recovery");
  EXPECT_EQ(resumed.messages[0].text,
            "[team #7 from:quillarbor re:recovery]\n"
            "Your previous Codex thread was resumed after the Quillarbor restart.\n"
            "Resume the durable assignment `T1`: Parser\n"
            "Goal: Parse it\n"
            "Owned paths: a, b\n"
            "Inspect the current shared worktree before editing, preserve any work already present, and end this "
            "turn with a fenced `team-report` block.");
  EXPECT_EQ(run.coordinator.members[1].last_activity_ms, 50);
  // The recap is entered as a delivery, so it uses up part of the hourly budget that the loop
  // below exhausts.
  EXPECT_EQ(run.coordinator.delivery_times.size(), 1U);

  // Recovering the same run again with no files on the task shows the placeholder for the paths,
  // and with rebuilt set the notice replaces the sentence about the resumed thread.
  run.coordinator.tasks[0].files.clear();
  const TeamChangeBatch rebuilt = recover_team_member(run, "w1", true, 60);
  ASSERT_EQ(rebuilt.messages.size(), 1U);
  EXPECT_NE(rebuilt.messages[0].text.find("\n" + std::string(kTeamRebuildNotice) + "\n"), std::string::npos);
  EXPECT_NE(rebuilt.messages[0].text.find("\nOwned paths: (no declared paths)\n"), std::string::npos);

  // A spent budget, a tripped breaker or a stop request defers the recap.
  for (int setting = 0; setting < 3; ++setting) {
    // A fresh run for each setting keeps the three causes apart, so each has to defer the recap by
    // itself.
    TeamRunState held = run_with(TeamMemberStatus::kWorking, "T1");
    if (setting == 0) {
      // One delivery at time 0 fills a cap of one. The recovery comes at 3,600,000 ms, exactly an
      // hour later, so the test also pins the edge: a delivery that is just one hour old still
      // counts.
      held.coordinator.cap_per_hour = 1;
      held.coordinator.delivery_times = {0};
    }
    if (setting == 1) held.coordinator.breaker_tripped = true;
    if (setting == 2) held.runtime.cancellation = TeamCancellationState::kRequested;
    const TeamChangeBatch deferred = recover_team_member(held, "w1", false, 3'600'000);
    // Only the message is held back. The worker is still recorded as resumed, and a second event
    // notes the deferral.
    EXPECT_TRUE(deferred.messages.empty());
    EXPECT_EQ(event_kinds(deferred), (std::vector<std::string>{"member_resumed", "recovery_recap_deferred"}));
  }
}

TEST(TeamMemberRecoveryTest, AWorkerThatLeavesGivesItsTaskBackAndTellsTheLead) {
  // Takes the run by value and returns the changed copy. The claims of T1 are split around the one
  // of T2, and the worker holds a claim on T2 although its task is T1.
  auto with_claims = [](TeamRunState run) {
    run.coordinator.claims = {{"T1", "w1", "a"}, {"T2", "w1", "c"}, {"T1", "w1", "b"}};
    return run;
  };
  TeamRunState crashed = with_claims(run_with(TeamMemberStatus::kWorking, "T1"));
  crashed.runtime.active_root_turns = {"w1"};
  const TeamChangeBatch crash = record_member_crash(crashed, "w1", 10);
  // Stops the test before the indexed reads below could run past the end. The bound is open
  // because the digest for the lead may add changes after the five checked here.
  ASSERT_GE(crash.changes.size(), 5U);
  EXPECT_TRUE(std::holds_alternative<PersistTasks>(crash.changes[0]));
  // Claims are released once per task, not once per path: the two paths of T1 share one change,
  // followed by one for T2. Together with the task row they come before the member status and the
  // event.
  EXPECT_EQ(std::get<ReleaseTaskClaims>(crash.changes[1]).task, "T1");
  EXPECT_EQ(std::get<ReleaseTaskClaims>(crash.changes[2]).task, "T2");
  EXPECT_TRUE(std::holds_alternative<SetMemberStatus>(crash.changes[3]));
  EXPECT_EQ(std::get<TeamEventChange>(crash.changes[4]), (TeamEventChange{"member_crashed", "w1", R"({"returnedTask":"T1"})"}));
  EXPECT_TRUE(crashed.coordinator.claims.empty());
  EXPECT_TRUE(crashed.runtime.active_root_turns.empty());
  // The task goes back to the state in which it can be handed out again, and with it the worker's
  // claims and its active turn are gone.
  EXPECT_EQ(crashed.coordinator.tasks[0].status, TeamTaskStatus::kTodo);
  ASSERT_FALSE(crash.messages.empty());
  // The digest is the last message of the batch. The newlines around the text make sure that it
  // stands as a line of its own.
  EXPECT_NE(crash.messages.back().text.find("\nWorker w1 crashed; T1 returned to the board.\n"), std::string::npos);
  // A member recorded as crashed before is recorded again.
  EXPECT_EQ(event_kinds(record_member_crash(crashed, "w1", 11)).front(), "member_crashed");

  TeamRunState stopped = with_claims(run_with(TeamMemberStatus::kWorking, "T1"));
  auto force = record_member_force_stopped(stopped, "w1", 10);
  ASSERT_TRUE(force.has_value());
  EXPECT_EQ(event_kinds(*force).front(), "member_force_stopped");
  // A force stop returns the task as a crash does, but leaves the member closed, a state in which
  // the recovery table above changes nothing.
  EXPECT_EQ(stopped.coordinator.members[1].status, TeamMemberStatus::kClosed);
  // The lead takes the line at once in a digest.
  ASSERT_FALSE(force->messages.empty());
  EXPECT_NE(force->messages.back().text.find("\nWorker w1 was force-stopped; T1 returned to the board.\n"),
            std::string::npos);

  for (const bool with_task : {false, true}) {
    TeamRunState draining = run_with(TeamMemberStatus::kWorking, with_task ? std::optional<std::string>("T1") : std::nullopt);
    draining.coordinator.breaker_tripped = true;  // the line waits for the lead
    auto drain = record_member_draining(draining, "w1", 10);
    ASSERT_TRUE(drain.has_value());
    // A worker without a task can be closed at once, while one holding T1 is allowed to finish it
    // first.
    EXPECT_EQ(drain->close_now, !with_task);
    // The tripped breaker keeps the digest from going out, so the note can be read from the
    // pending list.
    EXPECT_EQ(draining.coordinator.pending_notes,
              (std::vector<std::string>{with_task ? "Worker w1 is draining after T1; no new work will be assigned."
                                                  : "Worker w1 is draining and ready to close."}));
  }
}

TEST(TeamMemberRecoveryTest, ACrashedLeadStopsTheAutomation) {
  TeamRunState run = run_with(TeamMemberStatus::kWorking, "T1");
  const TeamChangeBatch batch = record_member_crash(run, "lead", 10);
  // Exactly five changes are expected, so any further one added to a lead crash has to be entered
  // here.
  ASSERT_EQ(batch.changes.size(), 5U);
  EXPECT_EQ(std::get<TeamEventChange>(batch.changes[2]).kind, "member_crashed");
  EXPECT_EQ(std::get<SetRunStatus>(batch.changes[3]).status, "interrupted");
  EXPECT_EQ(std::get<TeamEventChange>(batch.changes[4]),
            (TeamEventChange{"lead_crashed_automation_stopped", "lead", "{}"}));
  // The run is paused and its phase in memory is failed, while the stored run status checked above
  // is "interrupted"; the two are set separately.
  EXPECT_TRUE(run.coordinator.paused);
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kFailed);
  // The digest would go to the lead, and it is the lead that crashed, so nothing is sent.
  EXPECT_TRUE(batch.messages.empty());
}

}  // namespace
}  // namespace qz::team
