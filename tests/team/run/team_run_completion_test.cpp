// Completing Team runs over a real main database with stand-in member
// agents: the quiescence wait and its notes, the lead's multi-agent
// preference, every member unbound, and a stopped run finished from its rows.

#include "team/run/team_run_completion.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/session_database.hpp"
#include "team/stand_in_member.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_registration.hpp"

namespace qz::team {
namespace {

using qz::team::testing::Probe;
using qz::team::testing::StandInMember;

using namespace std::chrono_literals;

class TeamRunCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = rt::Runtime::start(2);
    for (const char* id : {"lead", "wa", "wb"}) db_.insert_session(id, "/p");
    app_.create_window("main");
  }
  void TearDown() override {
    // The agents are dropped while the runtime still runs, since taking the table's lock is a
    // coroutine that needs its executor. After the shutdown below this block_on would have nothing
    // to run on.
    qz::testing::block_on(runtime_->executor(), [](agents::AppState& state) -> boost::asio::awaitable<void> {
      (co_await state.live_agents.lock())->clear();
    }(state_));
    runtime_->shutdown();
  }

  // Lead "lead", workers "wb" then "wa" (roster order is not note order).
  std::string register_run(const std::string& config_json = "{}") {
    TeamRegisterRequest request{std::nullopt,
                                "lead",
                                "/p",
                                "/p",
                                3,
                                "strict",
                                {{"lead", 0, "lead", "Lead"}, {"wb", 1, "worker", "B"}, {"wa", 2, "worker", "A"}}};
    auto registered = qz::testing::block_on(runtime_->executor(), register_team_run(app_, tables_, registry_, request));
    EXPECT_TRUE(registered.has_value()) << registered.error();
    // The statement has no WHERE and so sets the config of every run in the database. The text is
    // pasted between single quotes and must contain none itself.
    db_.sql("UPDATE team_runs SET config_json = '" + config_json + "'");
    return registered ? registered->run.id : std::string();
  }

  // The live table owns the agent; the returned pointer is only for looking at it. It is good
  // until another agent is added under the same id or TearDown clears the table.
  StandInMember* add_agent(const std::string& id, Probe probe, bool switch_fails = false) {
    auto agent = std::make_unique<StandInMember>(id, probe, switch_fails);
    StandInMember* raw = agent.get();
    qz::testing::block_on(
        runtime_->executor(),
        [](agents::AppState& state, std::string id, agents::AgentHandle agent) -> boost::asio::awaitable<void> {
          (*co_await state.live_agents.lock())[id] = std::move(agent);
        }(state_, id, std::move(agent)));
    return raw;
  }

  std::string complete(const std::string& run_id) {
    // Short bounds let the waits that must run out do so quickly. The expected messages quote "300
    // ms", so changing these values means changing those texts.
    TeamCompletionTimings quick{300ms, 20ms, 300ms};
    auto done = qz::testing::block_on(runtime_->executor(),
                                      complete_team_run(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, run_id, quick));
    return done.has_value() ? std::string("completed") : done.error();
  }

  // Gives the query's single value as text, or an empty string if the query fails or yields
  // nothing. A mistyped query therefore shows up as a mismatch in the caller's comparison, not as
  // a database error.
  std::string text(const std::string& query) {
    std::string value;
    (void)db_.database()->with_connection([&](storage::Connection& connection) -> Result<void> {
      auto read = connection.query_value<std::string>(query);
      if (read.has_value() && *read) value = **read;
      return {};
    });
    return value;
  }

  // The order of these members matters: state_ is built from db_, write_gate_ refers to state_,
  // and tables_ refers to both the gate and state_. Each must come after what it uses, and
  // destruction then runs the other way.
  std::unique_ptr<rt::Runtime> runtime_;
  qz::testing::SessionDatabase db_;
  agents::AppState state_{db_.database()};
  worktree::WorkspaceWriteGate write_gate_{*state_.database, state_.worktree_lifecycle_gate};
  TeamSessionTables tables_{write_gate_, state_.live_agents};
  shell::ApplicationHandle app_;
  TeamRegistry registry_;
};

// Each agent fails to prove itself idle in its own way, which gives three different notes. They
// are joined in order of session id: lead, wa, wb, although wb comes before wa in the roster.
TEST_F(TeamRunCompletionTest, MembersNotProvenIdleHoldTheRunWithSortedNotes) {
  const std::string run_id = register_run();
  add_agent("wb", Probe::kBusy);
  add_agent("wa", Probe::kFails);
  add_agent("lead", Probe::kNone);
  EXPECT_EQ(complete(run_id),
            "Team did not become quiescent within 300 ms: lead cannot prove its turn is idle; wa idle check failed: "
            "Send failed: pipe closed; wb still has an active turn");
  // Admission stays closing and the run live: a second call waits again.
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "closing");
  // Adding an agent under an id already in the table replaces the earlier one, so the second
  // attempt meets new answers from the same three members.
  add_agent("lead", Probe::kIdle);
  add_agent("wa", Probe::kIdle);
  // A check that never returns is cut off and becomes a note like any other failed check, so one
  // hung member cannot hold the completion for good. The two idle members are no longer named.
  add_agent("wb", Probe::kHangs);
  EXPECT_EQ(complete(run_id), "Team did not become quiescent within 300 ms: wb idle check failed: timed out");
}

TEST_F(TeamRunCompletionTest, CompletionRestoresThePreferenceAndUnbindsEveryMember) {
  const std::string run_id = register_run(R"({"nativeMultiAgentEnabled":false})");
  // This lead is idle but refuses the preference switch, so the completion gets past the wait and
  // fails at the later step.
  StandInMember* lead = add_agent("lead", Probe::kIdle, /*switch_fails=*/true);
  state_.codex_multi_agent_sessions.lock()->insert("lead");
  EXPECT_EQ(complete(run_id), "Could not restore the lead's native Multi-Agent preference: Send failed: no thread");
  EXPECT_EQ(text("SELECT status FROM team_runs"), "running");
  // The failure falls between two steps: admission is already closed, but the run is still
  // "running" and stays live. The next call must therefore accept an admission that it finds
  // closed.
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "closed");

  // The pointer has to be taken again, because the new agent replaces the one that lead pointed
  // to.
  lead = add_agent("lead", Probe::kIdle);
  EXPECT_EQ(complete(run_id), "completed");
  // The value sent is the stored nativeMultiAgentEnabled, false here. The set of sessions switched
  // on follows it, so the lead added by hand above is gone from it.
  EXPECT_EQ(lead->switched_to, std::optional<bool>(false));
  EXPECT_FALSE(state_.codex_multi_agent_sessions.lock()->contains("lead"));
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE team_run_id IS NOT NULL"), "0");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'run_completed'"), "1");
  // A finished run must leave nothing in any of these four live tables. Each lock is released at
  // the end of its own statement, so no two are held together.
  qz::testing::block_on(runtime_->executor(), [](TeamRegistry& registry) -> boost::asio::awaitable<void> {
    EXPECT_TRUE((co_await registry.runs.lock())->empty());
    EXPECT_TRUE((co_await registry.sessions.lock())->empty());
    EXPECT_TRUE((co_await registry.bridges.lock())->empty());
    EXPECT_TRUE((co_await registry.metrics.lock())->empty());
  }(registry_));
  // With the live entry gone and the row already completed, nothing is left to finish, and a
  // repeat is refused rather than answered as done.
  EXPECT_EQ(complete(run_id), "unknown live Team run");
}

// A stopped run found again after a restart has no live entry and a closed
// admission: its rows alone finish it, so its lead can lead again.
TEST_F(TeamRunCompletionTest, AStoppedRunWithoutLiveEntryIsFinishedFromItsRows) {
  const std::string run_id = register_run();
  // The two refusals differ: "unknown Team run" with the id means that there is no such row, while
  // "unknown live Team run" below is given for a run whose row exists.
  EXPECT_EQ(complete("tr-none"), "unknown Team run tr-none");
  // An empty registry plays the part of a restarted process: the rows are all there, but no live
  // entry is.
  TeamRegistry restarted;
  // A turn left active by the earlier process, which finishing from the rows has to settle as
  // interrupted.
  db_.sql(
      "INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode, "
      "status, started_at) VALUES ('tt-1', '" +
      run_id +
      "', 'wa', 'worker', 'x', 'user', 'm', 'e', 'fast', "
      "'active', 1)");
  auto still_open =
      qz::testing::block_on(runtime_->executor(), complete_team_run(app_, *state_.database, state_.live_agents,
                                                                    state_.codex_multi_agent_sessions, restarted,
                                                                    run_id, {300ms, 20ms, 300ms}));
  EXPECT_EQ(still_open.error(), "unknown live Team run");

  // This is the one thing changed between the refused call and the one that succeeds: the rows
  // alone are enough only once the run had begun to close its admission.
  db_.sql("UPDATE team_run_control SET admission_state = 'closing'");
  auto finished =
      qz::testing::block_on(runtime_->executor(), complete_team_run(app_, *state_.database, state_.live_agents,
                                                                    state_.codex_multi_agent_sessions, restarted,
                                                                    run_id, {300ms, 20ms, 300ms}));
  EXPECT_TRUE(finished.has_value()) << finished.error();
  // SQLite renders the IS NOT NULL test as 1 or 0, so "completed:1" checks the status and the
  // presence of the completion time in one value.
  EXPECT_EQ(text("SELECT status || ':' || (completed_at IS NOT NULL) FROM team_runs"), "completed:1");
  EXPECT_EQ(text("SELECT status FROM team_turn_ledger"), "interrupted");
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "closed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE team_run_id IS NOT NULL"), "0");
  auto again = qz::testing::block_on(runtime_->executor(), complete_team_run(app_, *state_.database, state_.live_agents,
                                                                             state_.codex_multi_agent_sessions,
                                                                             restarted, run_id, {300ms, 20ms, 300ms}));
  EXPECT_EQ(again.error(), "unknown live Team run");
}

// A write refused late in the completion: a live run keeps the turns it
// settled before (its live entry holds none any more), a stopped run finished
// from its rows keeps none of that step's writes; the admission stays closing
// either way, and a later completion finishes the rest.
TEST_F(TeamRunCompletionTest, AStepRefusedHalfwayKeepsOnlyTheStepsDoneBefore) {
  struct Case {
    const char* name;
    bool live;
    const char* refusal;
    const char* turn_after_refusal;
  };
  // Each trigger watches one column and fires only for its final value, so earlier writes such as
  // 'closing' pass. RAISE(ABORT) undoes just the refused statement, not the transaction around it.
  // The turn going back to "active" in the second case thus shows that the whole step was rolled
  // back.
  const Case cases[] = {
      {"live run, admission close refused after the turns were settled", true,
       "CREATE TRIGGER refuse BEFORE UPDATE OF admission_state ON team_run_control "
       "WHEN NEW.admission_state = 'closed' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "interrupted"},
      {"stopped run, completion refused after the turns and admission were settled", false,
       "CREATE TRIGGER refuse BEFORE UPDATE OF status ON team_runs "
       "WHEN NEW.status = 'completed' BEGIN SELECT RAISE(ABORT, 'refused'); END",
       "active"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second round registers the same three sessions again, which works because the first
    // round ends with its run completed. No agents are added: members without one do not hold up
    // the wait, so the completion reaches the refused write.
    const std::string run_id = register_run();
    TeamRegistry restarted;
    // The run is registered in registry_ in both cases; the stopped case merely hands the
    // completion an empty registry instead.
    TeamRegistry& registry = c.live ? registry_ : restarted;
    db_.sql(
        "INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode, "
        "status, started_at) VALUES ('tt-" +
        run_id + "', '" + run_id + "', 'wa', 'worker', 'x', 'user', 'm', 'e', 'fast', 'active', 1)");
    // A live run's completion moves the admission to closing itself, but a stopped run has to be
    // found in that state.
    if (!c.live) db_.sql("UPDATE team_run_control SET admission_state = 'closing' WHERE run_id = '" + run_id + "'");
    const std::string turn = "SELECT status FROM team_turn_ledger WHERE run_id = '" + run_id + "'";
    const std::string admission = "SELECT admission_state FROM team_run_control WHERE run_id = '" + run_id + "'";

    db_.sql(c.refusal);
    auto refused =
        qz::testing::block_on(runtime_->executor(), complete_team_run(app_, *state_.database, state_.live_agents,
                                                                      state_.codex_multi_agent_sessions, registry,
                                                                      run_id, {300ms, 20ms, 300ms}));
    ASSERT_FALSE(refused.has_value());
    // The word comes from the trigger's own message, which proves that the call failed at the
    // intended write and not earlier.
    EXPECT_NE(refused.error().find("refused"), std::string::npos) << refused.error();
    EXPECT_EQ(text(turn), c.turn_after_refusal);
    EXPECT_EQ(text(admission), "closing");
    EXPECT_EQ(text("SELECT status FROM team_runs WHERE id = '" + run_id + "'"), "running");

    // Both cases create a trigger of this name, so it must be gone before the retry and before the
    // next round.
    db_.sql("DROP TRIGGER refuse");
    auto completed =
        qz::testing::block_on(runtime_->executor(), complete_team_run(app_, *state_.database, state_.live_agents,
                                                                      state_.codex_multi_agent_sessions, registry,
                                                                      run_id, {300ms, 20ms, 300ms}));
    EXPECT_TRUE(completed.has_value()) << completed.error();
    // For the live run this was settled before the refusal and merely stays so; for the stopped
    // run the retry settles it now.
    EXPECT_EQ(text(turn), "interrupted");
    EXPECT_EQ(text(admission), "closed");
    EXPECT_EQ(text("SELECT status FROM team_runs WHERE id = '" + run_id + "'"), "completed");
  }
}

}  // namespace
}  // namespace qz::team
