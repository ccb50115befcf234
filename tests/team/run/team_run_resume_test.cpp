// Resuming a run: its live state rebuilt from rows alone (members by slot,
// the lead's identity, tasks, current claims, delivery and message
// counters, the halt of a paused run), the occupancy of the turns that survived, and the command's
// refusals, live path and restart path over the real main database.

#include "team/run/team_run_resume.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "team/live_team_run_fixture.hpp"
#include "team/restore/team_recovery_occupancy.hpp"
#include "team/restore/team_runtime_reconstruction.hpp"
#include "team/store/team_tasks.hpp"

namespace qz::team {
namespace {

// Recovers a run from stored rows, first piece by piece and then through the whole resume command.
// The helpers write tasks, members and events straight into the fixture's database; reconstruct()
// turns the rows into a state, and resume() runs the command against the registry and the live
// sessions. Steps within a test share their rows, so a later expectation often rests on an earlier
// status change or event, except where a savepoint undoes them. The last two tests differ in the
// registry: one resumes an entry that is still live, the other an emptied registry, as after a
// restart.
class TeamRunResumeTest : public testing::LiveTeamRunTest {
 protected:
  // The row's id carries the run as a prefix while its label stays bare. A holder is set by a
  // second write that repeats the status, and the generation given here survives it: T1 below is
  // rebuilt with 2.
  void add_task(const std::string& label, const std::string& status, std::optional<std::string> assigned,
                std::uint64_t generation, std::int64_t wave = 0, std::string files = R"(["src/**"])") {
    const std::string id = "tr-1:" + label;
    team::TeamTaskRow row{id, "tr-1", label, label, "goal", files, "[]", wave, status, {}, {}, generation, 1, 1};
    ASSERT_TRUE(team::upsert_team_task(*db_.database(), row).has_value());
    if (assigned) {
      ASSERT_TRUE(team::update_team_task_assignment(*db_.database(), id, std::string_view(*assigned), status, 1)
                      .has_value());
    }
  }
  void add_member(const std::string& id, const std::string& session, std::int64_t slot, const std::string& role,
                  const std::string& status, std::int64_t created_at) {
    ASSERT_TRUE(storage::upsert_team_member(*db_.database(), {id, "tr-1", session, slot, role, status, created_at})
                    .has_value());
  }
  void add_event(const std::string& kind, const std::string& payload) {
    // The counter is static, so event ids stay distinct across all tests of one process, not just
    // within a single test.
    static int next = 0;
    ASSERT_TRUE(storage::insert_team_event(*db_.database(),
                                           {"te-" + std::to_string(++next), "tr-1", 5, kind, std::nullopt, payload})
                    .has_value());
  }
  storage::TeamRunRow run_row() { return storage::get_team_run(*db_.database(), "tr-1").value().value(); }
  Result<ReconstructedTeamRun, std::string> reconstruct() {
    // The 77 is the current time handed to the rebuild; it comes back as the members' last
    // activity, which the rows do not supply.
    return reconstruct_team_runtime(*db_.database(), run_row(), 77);
  }
  // Folds the answer and the refusal into one string, so a test can compare a refusal whole or
  // search the encoded answer for a fragment.
  std::string resume(const std::string& run = "tr-1") {
    auto resumed = block_on(resume_team_run(app_, *core_, tables_, registry_, run));
    return resumed.has_value() ? json::encode_text(*resumed) : resumed.error();
  }
};

TEST_F(TeamRunResumeTest, RebuildsTheRunFromItsRows) {
  // Without a session row a member has no stored name: the lead falls back to "Lead" and w2 to a
  // name made from its slot, while w1 keeps "Ada".
  db_.sql("UPDATE sessions SET name = 'Ada' WHERE id = 'w1'; DELETE FROM sessions WHERE id IN ('lead', 'w2')");
  // This task alone makes w1 a working member with T1 as its current task. Its generation 2 is
  // what a claim has to match.
  add_task("T1", "in_progress", "w1", 2);
  add_task("T2", "todo", std::nullopt, 0, 1);
  // w2 crashed in a running run: left out. A row beyond the multiplier too.
  db_.sql("UPDATE team_members SET status = 'crashed' WHERE session_id = 'w2'");
  add_member("tm-x", "w9", 3, "worker", "idle", 1);
  // Current claims only: the generation must match, the holder be a member.
  const std::vector<std::string> globs{"src/**"};
  // The claim is at generation 2 like its task, so it is kept, and the rebuilt claim names the
  // task by its label T1 instead of the stored id.
  ASSERT_TRUE(team::replace_team_claims(*db_.database(), "tr-1", "tr-1:T1", "w1", 2, globs, 2).has_value());
  // Dropped: the claim says generation 1 while T2 stands at 0, and nobody holds T2.
  ASSERT_TRUE(team::replace_team_claims(*db_.database(), "tr-1", "T2", "w1", 1, globs, 2).has_value());
  // Dropped: w9 sits in a slot beyond the multiplier and so is no member of the rebuilt run.
  ASSERT_TRUE(team::replace_team_claims(*db_.database(), "tr-1", "T3", "w9", 0, globs, 2).has_value());
  // Two delivered and one failed make three attempts. Latency adds up to 40 + 0 + 10 = 50: the
  // unreadable payload still counts as a success but adds no time, and the queued event enters
  // neither sum.
  add_event("injection_delivered", R"({"latencyMs":40})");
  add_event("injection_delivered", "not json");
  add_event("injection_failed", R"({"latencyMs":10})");
  add_event("injection_queued", R"({"latencyMs":1000})");

  auto rebuilt = reconstruct();
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  const TeamCoordinator& coordinator = rebuilt->coordinator;
  ASSERT_EQ(coordinator.members.size(), 2u);
  EXPECT_EQ(coordinator.members[0].name, "Lead");
  EXPECT_EQ(coordinator.members[0].role, TeamRole::kLead);
  EXPECT_EQ(coordinator.members[1].name, "Ada");
  EXPECT_EQ(coordinator.members[1].status, TeamMemberStatus::kWorking);
  EXPECT_EQ(coordinator.members[1].current_task, "T1");
  EXPECT_EQ(coordinator.members[1].last_activity_ms, 77);
  // The workers are the members to reopen, without the lead, hence one fewer than the members.
  ASSERT_EQ(rebuilt->workers.size(), 1u);
  EXPECT_EQ(rebuilt->workers[0].session_id, "w1");
  ASSERT_EQ(coordinator.tasks.size(), 2u);
  EXPECT_EQ(coordinator.tasks[0].assignment_generation, 2u);
  EXPECT_EQ(coordinator.tasks[1].wave_index, 1u);
  ASSERT_EQ(coordinator.claims.size(), 1u);
  EXPECT_EQ(coordinator.claims[0], (TeamClaim{"T1", "w1", "src/**"}));
  EXPECT_EQ(coordinator.delivery_attempts, 3u);
  EXPECT_EQ(coordinator.delivery_successes, 2u);
  EXPECT_EQ(coordinator.delivery_failures, 1u);
  EXPECT_EQ(coordinator.delivery_latency_total_ms, 50u);
  EXPECT_FALSE(coordinator.paused);
  // No stored message counter: each delivery and user message event
  // took a number.
  add_event("user_message", "{}");
  // Three delivery attempts and one user message give 4; the queued event takes no number.
  EXPECT_EQ(reconstruct()->coordinator.message_sequence, 4u);
  // Once a counter is stored it is used: the result is 9, not the 4 counted from the events.
  db_.sql("UPDATE team_run_control SET message_sequence = 9");
  EXPECT_EQ(reconstruct()->coordinator.message_sequence, 9u);

  // Interrupted, the crashed worker comes back too, idle and named by slot.
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "interrupted", std::nullopt).has_value());
  rebuilt = reconstruct();
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  ASSERT_EQ(rebuilt->workers.size(), 2u);
  EXPECT_EQ(rebuilt->coordinator.members[2].name, "Team \u00b7 W2");
  // The stored status is still crashed; the interrupted run is what turns it into idle, since the
  // worker is to be started afresh.
  EXPECT_EQ(rebuilt->coordinator.members[2].status, TeamMemberStatus::kIdle);

  // A paused run is halted; a draining worker without a task is left out.
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "quota_paused", std::nullopt).has_value());
  // Both workers drain, but w1 still holds T1 and has work to finish, while w2 has none and
  // disappears from the run.
  db_.sql("UPDATE team_members SET status = 'draining' WHERE session_id IN ('w1', 'w2')");
  rebuilt = reconstruct();
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  EXPECT_TRUE(rebuilt->coordinator.paused);
  // The reason is read from the run's status alone, as no event about a pause was stored.
  EXPECT_EQ(rebuilt->coordinator.pause_reason, TeamPauseReason::kQuota);
  ASSERT_EQ(rebuilt->workers.size(), 1u);
  EXPECT_EQ(rebuilt->coordinator.members[1].status, TeamMemberStatus::kDraining);
}

TEST_F(TeamRunResumeTest, TheNewestRowOfASlotWinsWhateverTheOrder) {
  // Slot 2 is held by w2 (created at 1); a newer row for slot 2 replaces
  // it, an older one does not.
  add_member("tm-new", "w7", 2, "worker", "idle", 200);
  // By insertion the rows of slot 2 were created at 1, 200 and 0. Taking the first would give w2
  // and taking the last w8, so only a comparison of the creation times gives w7.
  add_member("tm-old", "w8", 2, "worker", "idle", 0);
  auto rebuilt = reconstruct();
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
  ASSERT_EQ(rebuilt->workers.size(), 2u);
  EXPECT_EQ(rebuilt->workers[1].session_id, "w7");
}

TEST_F(TeamRunResumeTest, InconsistentRowsAreRefusedByName) {
  struct Case {
    std::string rows;
    std::string refusal;
  };
  // Each statement breaks one rule in rows that otherwise rebuild. Stored words are matched by
  // exact case, so Strict and InProgress are unknown. Losing every member and losing just the lead
  // are told apart. The last statement has no WHERE clause, so it hands both T1 and T2 to w1, and
  // two active tasks for one worker are refused.
  const std::vector<Case> cases{
      {"UPDATE team_runs SET multiplier = 6", "persisted Team multiplier 6 is outside 1..=5"},
      {"UPDATE team_runs SET mode = 'Strict'", "unknown persisted Team ownership mode Strict"},
      {"DELETE FROM team_members", "Team run tr-1 has no durable lead member"},
      {"DELETE FROM team_members WHERE role = 'lead'", "Team run tr-1 has an invalid durable lead identity"},
      {"UPDATE team_members SET role = 'lead' WHERE session_id = 'w2'", "Team slot 2 is persisted with role lead"},
      {"UPDATE team_tasks SET wave_index = -1", "negative wave index on Team task T1"},
      {"UPDATE team_tasks SET files_json = '{}'",
       "invalid persisted files for Team task T1: expected an array of strings"},
      {"UPDATE team_tasks SET status = 'InProgress'", "unknown persisted Team task status InProgress"},
      {"UPDATE team_tasks SET status = 'assigned', assigned_session_id = 'w1'",
       "Team worker w1 owns multiple active durable tasks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    // The tasks are added inside the savepoint as well, so every case starts from the same rows
    // and can use the same ids again.
    db_.sql("SAVEPOINT c");
    add_task("T1", "todo", std::nullopt, 0);
    add_task("T2", "todo", std::nullopt, 0);
    db_.sql(c.rows);
    auto rebuilt = reconstruct();
    EXPECT_EQ(rebuilt.has_value() ? "rebuilt" : rebuilt.error(), c.refusal);
    // ROLLBACK TO undoes the rows but leaves the savepoint open; RELEASE closes it before the next
    // case opens one of the same name.
    db_.sql("ROLLBACK TO c; RELEASE c");
  }
}

TEST_F(TeamRunResumeTest, OccupancyComesFromTheAgentsAndTheLedgerFollows) {
  for (const char* id : {"lead", "w1", "w2"}) give_agent(id);
  prompts_->push_back("busy w2");
  prompts_->push_back("busy lead");
  auto busy = block_on(reconstruct_team_occupancy(state_.live_agents, {"w2", "w1", "lead"}));
  ASSERT_TRUE(busy.has_value()) << busy.error();
  // The answer follows neither the order asked (w2, w1, lead) nor the order in which the prompts
  // were added (w2, lead).
  EXPECT_EQ(*busy, (std::vector<std::string>{"lead", "w2"}));
  // One member without a process fails the whole call instead of being counted as idle.
  EXPECT_EQ(block_on(reconstruct_team_occupancy(state_.live_agents, {"w1", "w5"})).error(),
            "Team member w5 has no process during recovery");

  // An idle member's stale active turn is interrupted; the busy lead without
  // a task gets a recovery turn on "coordination".
  team::TeamTurnLedgerRow stale{.id = "tt-stale",
                                   .run_id = "tr-1",
                                   .session_id = "w1",
                                   .provider_turn_id = "root",
                                   .member_role = "worker",
                                   .task_id = "T1",
                                   .turn_kind = "assignment",
                                   .model = "m",
                                   .effort = "e",
                                   .mode = "standard",
                                   .status = "active",
                                   .started_at = 10};
  ASSERT_TRUE(team::begin_team_turn(*db_.database(), stale).has_value());
  TeamRunState run;
  // The state is copied out, so the ledger and occupancy calls below change this copy and not the
  // registry's entry.
  with_run([&run](TeamRunState& live) { run = live; });
  // The list names the members that are busy. As w1 is not in it, its turn is closed at time 50,
  // and with a start at 10 the duration becomes 40.
  auto recorded = register_recovered_team_turns(*db_.database(), run, {"lead"}, 0, 50);
  ASSERT_TRUE(recorded.has_value()) << recorded.error();
  auto turns = team::list_team_turns(*db_.database(), "tr-1").value();
  ASSERT_EQ(turns.size(), 2u);
  EXPECT_EQ(turns[0].status + " " + std::to_string(*turns[0].duration_ms), "interrupted 40");
  // Nothing in the ledger described the lead's running turn, so the new row is marked as a
  // recovery and its model is recorded as unknown.
  EXPECT_EQ(turns[1].session_id + " " + turns[1].member_role + " " + turns[1].task_id + " " + turns[1].turn_kind + " " +
                turns[1].status + " " + turns[1].model,
            "lead lead coordination recovery active unknown");
  EXPECT_EQ(register_recovered_team_turns(*db_.database(), run, {"w9"}, 0, 50).error(),
            "Active Team process w9 is absent from recovered run tr-1");

  // The cap of 3 leaves the lead its slot: two busy workers fit, three do not.
  run.runtime.model_turn_cap = 3;
  EXPECT_TRUE(install_team_occupancy(run, {"lead", "w1", "w2"}).has_value());
  EXPECT_EQ(run.runtime.active_root_turns.size(), 3u);
  // Two turns do not exceed a cap of 2, but workers may take only 2 - 1 = 1 while the lead is
  // idle. The refusal counts the new list alone, not the three turns installed just before.
  run.runtime.model_turn_cap = 2;
  EXPECT_EQ(install_team_occupancy(run, {"w1", "w2"}).error(),
            "Recovered Team occupancy (2) exceeds global cap (2) or consumes the lead reserve");
}

TEST_F(TeamRunResumeTest, ResumeRefusesWhatCannotComeBack) {
  EXPECT_EQ(resume(),
            "Team run tr-1 is an unregistered start reservation; finish or abort startup before resuming it.");
  // This event tells a finished registration from a mere reservation; with it the command goes on
  // to look at the run's status.
  add_event("run_registered", "{}");
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "completed", std::nullopt).has_value());
  EXPECT_EQ(resume(), "Team run tr-1 cannot resume while completed");
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "running", std::nullopt).has_value());
  // The status is running again, so the closed admission is now the only obstacle.
  db_.sql("UPDATE team_run_control SET admission_state = 'closed'");
  EXPECT_EQ(resume(), "Team run tr-1 admission is closed; Stop/budget teardown cannot respawn workers");
  // Paused for quota, a closed fence resumes: the live entry takes it on.
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "quota_paused", std::nullopt).has_value());
  // The epoch is changed only in the database, so finding 4 in the live entry below proves that
  // resume copied it over.
  db_.sql("UPDATE team_run_control SET cancellation_epoch = 4");
  // Both workers get a live session but only w1 an agent process. That is why w1 is answered as a
  // worker and w2 as a failure, without failing the command.
  for (const char* id : {"lead", "w1"}) give_agent(id);
  for (const char* id : {"w1", "w2"}) state_.live_sessions.lock()->insert_or_assign(id, agents::LiveSessionRecord{});
  const std::size_t events_before = stored_events();
  const std::string live = resume();
  EXPECT_NE(live.find(R"("workers":[{"session":{"id":"w1")"), std::string::npos) << live;
  EXPECT_NE(live.find(R"("failures":[{"sessionId":"w2","message":"The Team registry is live but this worker process )"
                      R"(is unavailable."}])"),
            std::string::npos)
      << live;
  // The closed admission arrives in the live entry as a requested cancellation, and the run stays
  // paused: resuming a live entry does not lift its pause.
  with_run([](TeamRunState& run) {
    EXPECT_EQ(run.runtime.cancellation_epoch, 4u);
    EXPECT_EQ(run.runtime.cancellation, TeamCancellationState::kRequested);
    EXPECT_TRUE(run.coordinator.paused);
  });
  // The live path stores no event, not even run_resumed, which the restart path does write.
  EXPECT_EQ(stored_events(), events_before);
}

TEST_F(TeamRunResumeTest, RestartWithoutItsLeadOrWorkersRecordsEachCrash) {
  add_event("run_registered", "{}");
  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "interrupted", std::nullopt).has_value());
  // Emptying the registry stands for a restart: the rows remain but no live entry does. The
  // registry is a parameter and not a capture, because a coroutine does not keep the captures of
  // its lambda alive.
  block_on([](TeamRegistry& registry) -> boost::asio::awaitable<void> {
    (co_await registry.runs.lock())->clear();
  }(registry_));
  // The lead is checked in steps, and the test supplies one missing piece at a time: first a live
  // session, then a matching agent, then a process.
  EXPECT_EQ(resume(), "Restore the visible Team lead lead before resuming its workers");
  agents::LiveSessionRecord lead;
  lead.project_path = "/p";
  // The path is already right and only the agent is wrong, so the refusal about the workspace
  // covers the kind of agent too.
  lead.agent_id = agents::AgentId::kClaudeCode;
  state_.live_sessions.lock()->insert_or_assign("lead", lead);
  EXPECT_EQ(resume(), "The recovered Team lead no longer matches its durable workspace.");
  lead.agent_id = agents::AgentId::kCodex;
  state_.live_sessions.lock()->insert_or_assign("lead", lead);
  EXPECT_EQ(resume(), "The recovered Team lead has no live Codex process.");

  // The workers' rows are no Codex sessions: neither reopens, both are
  // recorded crashed, and the run runs again.
  give_agent("lead");
  const std::string resumed = resume();
  EXPECT_NE(resumed.find(R"("status":"running")"), std::string::npos) << resumed;
  EXPECT_NE(
      resumed.find(
          R"("workers":[],"failures":[{"sessionId":"w1","message":"Persisted Team worker w1 is owned by claude_code)"),
      std::string::npos)
      << resumed;
  // The run leaves interrupted although no worker came back; the lead alone is enough for it to
  // run.
  EXPECT_EQ(run_row().status, "running");
  with_run([](TeamRunState& run) {
    // A worker that cannot be reopened stays in the roster as crashed instead of being removed.
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kCrashed);
    EXPECT_EQ(find_team_member(run.coordinator, "w2")->status, TeamMemberStatus::kCrashed);
  });
  // The resume is stored, not sent as a team event: the answer and the
  // team:state tell the interface.
  const auto stored = storage::list_team_events(*db_.database(), "tr-1").value();
  const auto resumed_event = std::find_if(stored.begin(), stored.end(),
                                          [](const storage::TeamEventRow& row) { return row.kind == "run_resumed"; });
  // The assertion has to stop the test here, since the lines below dereference the iterator.
  ASSERT_NE(resumed_event, stored.end());
  EXPECT_EQ(resumed_event->actor_session_id, std::optional<std::string>("lead"));
  // The two failures are w1 and w2; the lead counts in none of these numbers.
  EXPECT_EQ(resumed_event->payload_json, R"({"resumedWorkers":0,"failedWorkers":2,"rebuiltWorkers":0})");
  EXPECT_EQ(events_->count(R"("kind":"run_resumed")"), 0u);
  EXPECT_NE(events_->payloads_of("team:state")
                .back()
                .find(R"("sessionId":"w2","name":"Session","slot":2,)"
                      R"("role":"worker","status":"crashed")"),
            std::string::npos);

  // Called again, the entry is live: nothing is reopened.
  EXPECT_NE(resume().find(R"("workers":[],"failures":[])"), std::string::npos);
}

}  // namespace
}  // namespace qz::team
