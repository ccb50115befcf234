// Talking to a running team through its live registry and a real main
// database: the user's line to a member (header, counter, admission and its
// rollback), the watchdog's interrupt rule, the pause switch and the tick,
// and an injected assignment whose delivery fails.

#include "team/run/team_member_messaging.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/sync/notify.hpp"
#include "core/time/clock.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/members/team_prompt_delivery.hpp"
#include "team/run/team_run_controls.hpp"
#include "team/store/team_tasks.hpp"

namespace qz::team {
namespace {

using TeamMemberMessagingTest = testing::LiveTeamRunTest;

// An agent that does not take its prompt until `gate` is notified; `began`
// is notified when it starts taking it (whichever send it is asked for).
class StalledAgent : public qz::testing::FakeAgentSession {
 public:
  StalledAgent(std::shared_ptr<sync::Notify> began, std::shared_ptr<sync::Notify> gate)
      : FakeAgentSession(agents::AgentId::kCodex, "w1"), began_(std::move(began)), gate_(std::move(gate)) {}
  agents::AgentTask<> send_prompt(std::string) override { co_return co_await take(began_, gate_); }
  std::optional<Result<agents::DetachedAgentTask<>, agents::AgentError>> begin_send_prompt(
      std::string, std::optional<std::int64_t>) override {
    return take(began_, gate_);
  }

 private:
  static agents::DetachedAgentTask<> take(std::shared_ptr<sync::Notify> began, std::shared_ptr<sync::Notify> gate) {
    began->notify_one();
    co_await gate->notified();
    co_return Result<void, agents::AgentError>{};
  }
  std::shared_ptr<sync::Notify> began_;
  std::shared_ptr<sync::Notify> gate_;
};

// A member whose agent is slow to take its prompt must not stall every other
// reader of the live-agent table (status reads, stops, other deliveries)
// for as long as the send lasts; the send itself still ends as it ends: a
// user's line taken late, and a delivery given up at its bound.
TEST_F(TeamMemberMessagingTest, SlowDeliveryLeavesTheLiveAgentTableFree) {
  using namespace boost::asio::experimental::awaitable_operators;
  for (const bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "taken late" : "never taken");
    auto began = std::make_shared<sync::Notify>();
    auto gate = std::make_shared<sync::Notify>();
    block_on([](agents::AppState& state, std::shared_ptr<sync::Notify> began,
                std::shared_ptr<sync::Notify> gate) -> boost::asio::awaitable<void> {
      (*co_await state.live_agents.lock())["w1"] = std::make_unique<StalledAgent>(began, gate);
    }(state_, began, gate));
    TeamSupervisionLimits limits;
    limits.delivery.acceptance = std::chrono::milliseconds(200);
    auto delivery = taken ? send_team_member_message(app_, tables_, registry_, "tr-1", "w1", "hello")
                          : deliver_team_prompt(state_.live_agents, "w1", "hello", limits.delivery);
    const auto started_at = std::chrono::steady_clock::now();
    auto answer = block_on([](agents::AppState& state, boost::asio::awaitable<Result<void, std::string>> delivery,
                              std::shared_ptr<sync::Notify> began, std::shared_ptr<sync::Notify> gate,
                              bool taken) -> boost::asio::awaitable<std::string> {
      auto executor = co_await boost::asio::this_coro::executor;
      auto sending = rt::spawn(executor, std::move(delivery));
      boost::asio::steady_timer bound(executor, std::chrono::seconds(5));
      auto started = co_await (began->notified() || bound.async_wait(boost::asio::use_awaitable));
      EXPECT_EQ(started.index(), 0u) << "the send never started";
      EXPECT_TRUE(state.live_agents.try_lock().has_value()) << "the table is held while the agent takes the prompt";
      if (taken) gate->notify_one();
      auto sent = co_await sending.join();
      // The send given up on ends with the test.
      if (!taken) gate->notify_one();
      if (!sent.has_value()) co_return "join failed";
      co_return sent->has_value() ? std::string("null") : sent->error();
    }(state_, std::move(delivery), began, gate, taken));
    EXPECT_EQ(answer, taken ? "null" : "Team prompt dispatch to w1 timed out");
    // The acceptance bound counts from the opened table, not from the 5 s
    // allowed for opening it.
    if (!taken) EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(3));
    EXPECT_TRUE(state_.live_agents.try_lock().has_value());
  }
}

// The member hears the header and the text; without an agent the turn is
// given back as "dispatch_failed", and its message number stays used.
TEST_F(TeamMemberMessagingTest, SendWrapsTheTextAndRollsBackAFailedDelivery) {
  EXPECT_EQ(send("tr-1", "w1", "no agent yet"), "no live process for session w1");
  EXPECT_EQ(turn_states(), (std::vector<std::string>{"dispatch_failed"}));
  EXPECT_EQ(events_->count("user_message"), 0u);

  give_agent("w1");
  EXPECT_EQ(send("tr-1", "w1", "what next?"), "null");
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"[team #2 from:user re:question]\nwhat next?"}));
  EXPECT_EQ(events_->payloads_of("team:event").size(), 1u);
  EXPECT_NE(events_->snapshot().back().find(R"("kind":"user_message","actorSessionId":"w1","payload":"{}")"),
            std::string::npos);
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"user_message"}));
  EXPECT_EQ(stored_events(), 2u);  // the start's, and this one

  EXPECT_EQ(send("tr-9", "w1", "x"), "unknown team run");
  EXPECT_EQ(send("tr-1", "W1", "x"), "W1 is not a member of tr-1");
}

TEST_F(TeamMemberMessagingTest, WatchdogWaitsTenMinutesOfSilenceFromWorkingWorkers) {
  give_agent("w1");
  give_agent("lead");
  const std::int64_t now = time::unix_millis();
  struct Case {
    std::string session;
    TeamMemberStatus status;
    std::int64_t silent_ms;
    std::string answer;
  };
  for (const Case& c : {Case{"w1", TeamMemberStatus::kWorking, 599'000 + 990, "Ada has not reached the 10 minute item-activity watchdog"},
                        Case{"w1", TeamMemberStatus::kIdle, 900'000, "Ada has not reached the 10 minute item-activity watchdog"},
                        Case{"w1", TeamMemberStatus::kWorking, -5'000, "Ada has not reached the 10 minute item-activity watchdog"},
                        Case{"lead", TeamMemberStatus::kWorking, 900'000, "only Team workers can be interrupted from the watchdog"},
                        Case{"w2", TeamMemberStatus::kWorking, 900'000, "Bo has no interruptible active turn"},
                        Case{"w1", TeamMemberStatus::kWorking, 700'000, "null"}}) {
    with_run([&](TeamRunState& run) {
      TeamMember* member = find_team_member(run.coordinator, c.session);
      member->status = c.status;
      member->last_item_activity_ms = now - c.silent_ms;
    });
    auto interrupted = block_on(interrupt_team_member(app_, tables_, registry_, "tr-1", c.session));
    EXPECT_EQ(interrupted.has_value() ? "null" : interrupted.error(), c.answer) << c.session << " " << c.silent_ms;
  }
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"watchdog_interrupt"}));
  EXPECT_NE(events_->count(R"("payload":"{\"silentMs\":700)"), 0u);

  // The rule's own edge, away from the clock.
  TeamCoordinator coordinator;
  TeamMember worker;
  worker.session_id = "w";
  worker.status = TeamMemberStatus::kWorking;
  worker.last_item_activity_ms = 1'000;
  coordinator.members.push_back(worker);
  EXPECT_TRUE(is_worker_watchdog_due(coordinator, "w", 601'000));
  EXPECT_FALSE(is_worker_watchdog_due(coordinator, "w", 600'999));
  EXPECT_FALSE(is_worker_watchdog_due(coordinator, "nobody", 10'000'000));
}

// A user's pause comes off with "automation_resumed" then "quota_resumed",
// and a tripped injection breaker stays tripped; a quota pause is not the
// user's to lift: the run stays paused and its durable status stays
// "quota_paused".
TEST_F(TeamMemberMessagingTest, UnpauseLiftsOnlyAUserPause) {
  auto set_paused = [&](bool paused) {
    auto set = block_on(set_team_run_paused(app_, tables_, registry_, "tr-1", paused));
    return set.has_value() ? std::string("null") : set.error();
  };
  EXPECT_EQ(set_paused(false), "null");  // not paused: nothing happens
  EXPECT_EQ(set_paused(true), "null");
  EXPECT_EQ(set_paused(true), "null");
  with_run([](TeamRunState& run) { run.coordinator.breaker_tripped = true; });
  EXPECT_EQ(set_paused(false), "null");
  with_run([](TeamRunState& run) { EXPECT_TRUE(run.coordinator.breaker_tripped); });
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"automation_paused", "automation_resumed", "quota_resumed"}));
  EXPECT_EQ(stored_events(), 4u);
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->status, "running");

  ASSERT_TRUE(storage::set_team_run_status(*db_.database(), "tr-1", "quota_paused", std::nullopt).has_value());
  with_run([](TeamRunState& run) {
    run.coordinator.paused = true;
    run.coordinator.pause_reason = TeamPauseReason::kQuota;
  });
  EXPECT_EQ(set_paused(false),
            "Team run tr-1 is paused for its provider quota; its budget must be reopened before it resumes");
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->status, "quota_paused");
  with_run([](TeamRunState& run) { EXPECT_TRUE(run.coordinator.paused); });

  auto unknown = block_on(set_team_run_paused(app_, tables_, registry_, "tr-9", true));
  EXPECT_EQ(unknown.error(), "unknown team run");
  events_->take();
  EXPECT_TRUE(block_on(tick_team_run(app_, tables_, registry_, "tr-9")).has_value());
  EXPECT_TRUE(block_on(resume_team_run_quota(app_, tables_, registry_, "tr-9")).has_value());
  EXPECT_TRUE(events_->snapshot().empty());
}

// A reopened budget needs every turn of the closed epoch ended.
TEST_F(TeamMemberMessagingTest, QuotaResumeWaitsForTheClosedEpochsTurns) {
  with_run([](TeamRunState& run) { run.runtime.active_root_turns.insert("w1"); });
  auto refused = block_on(resume_team_run_quota(app_, tables_, registry_, "tr-1"));
  EXPECT_EQ(refused.error(), "Team cannot reopen its budget while turns from the closed epoch are active");
  with_run([](TeamRunState& run) { run.runtime.active_root_turns.clear(); });
  auto not_closing = block_on(resume_team_run_quota(app_, tables_, registry_, "tr-1"));
  ASSERT_FALSE(not_closing.has_value());
  EXPECT_TRUE(not_closing.error().starts_with("Database error: Team run tr-1 admission cannot reopen from "))
      << not_closing.error();
}

// An assignment the member never got goes back to the board, its claims
// released and the member idle again, and the failure is an event.
TEST_F(TeamMemberMessagingTest, FailedAssignmentDeliveryReturnsTheTask) {
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.files = {"src/**"};
    task.status = TeamTaskStatus::kAssigned;
    task.assigned = "w1";
    task.assignment_generation = 1;
    run.coordinator.tasks.push_back(task);
    run.coordinator.claims.push_back({"T1", "w1", "src/**"});
    TeamMember* member = find_team_member(run.coordinator, "w1");
    member->status = TeamMemberStatus::kWorking;
    member->current_task = "T1";
  });
  TeamChangeBatch batch;
  batch.add_message("w1", "do T1", "assignment");
  block_on(advance_team_run(app_, tables_, registry_, "tr-1", std::move(batch)));
  with_run([](TeamRunState& run) {
    EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kTodo);
    EXPECT_FALSE(run.coordinator.tasks[0].assigned.has_value());
    EXPECT_TRUE(run.coordinator.claims.empty());
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kIdle);
    EXPECT_EQ(run.coordinator.delivery_failures, 1u);
  });
  EXPECT_EQ(event_kinds(), (std::vector<std::string>{"injection_failed", "assignment_delivery_rolled_back"}));
  EXPECT_EQ(turn_states(), (std::vector<std::string>{"dispatch_failed"}));
  EXPECT_NE(events_->count(R"(\"error\":\"no live process for session w1\")"), 0u);
  EXPECT_EQ(events_->payloads_of("team:state").size(), 2u);
}

// A delivery that fails once the worker has started its task leaves the task
// with it; one whose task held no claims puts the task back in memory but
// has nothing to write or announce. The member's turn is given back either way.
TEST_F(TeamMemberMessagingTest, AFailedDeliveryRollsBackOnlyAnUnstartedClaimedAssignment) {
  struct Case {
    const char* name;
    TeamTaskStatus status;
    bool claimed;
    TeamTaskStatus after;
    TeamMemberStatus member_after;
  };
  const Case cases[] = {
      {"started", TeamTaskStatus::kInProgress, true, TeamTaskStatus::kInProgress, TeamMemberStatus::kWorking},
      {"no claims", TeamTaskStatus::kAssigned, false, TeamTaskStatus::kTodo, TeamMemberStatus::kIdle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_->take();
    with_run([&c](TeamRunState& run) {
      TeamTask task;
      task.label = "T1";
      task.files = {"src/**"};
      task.status = c.status;
      task.assigned = "w1";
      task.assignment_generation = 1;
      run.coordinator.tasks = {task};
      run.coordinator.claims.clear();
      if (c.claimed) run.coordinator.claims.push_back({"T1", "w1", "src/**"});
      TeamMember* member = find_team_member(run.coordinator, "w1");
      member->status = TeamMemberStatus::kWorking;
      member->current_task = "T1";
    });
    TeamChangeBatch batch;
    batch.add_message("w1", "do T1", "assignment");
    block_on(advance_team_run(app_, tables_, registry_, "tr-1", std::move(batch)));
    with_run([&c](TeamRunState& run) {
      EXPECT_EQ(run.coordinator.tasks[0].status, c.after);
      EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, c.member_after);
      EXPECT_EQ(run.coordinator.claims.size(), c.claimed ? 1u : 0u);
      EXPECT_FALSE(run.runtime.active_root_turns.contains("w1"));
    });
    EXPECT_EQ(event_kinds(), (std::vector<std::string>{"injection_failed"}));
  }
  EXPECT_TRUE(list_team_tasks(*db_.database(), "tr-1").value().empty());  // no board written
}

// A verdict whose verification job the run does not own is not recorded: the
// run stops automating but stays in its phase, a closed admission fence keeps
// the reason it closed for, and only the stored event and an error say why.
TEST_F(TeamMemberMessagingTest, AnUnownedVerificationCompletionPausesTheRunAndKeepsItsPhase) {
  struct Case {
    bool fence_closed;
    TeamPauseReason reason;
  };
  for (const Case c : {Case{false, TeamPauseReason::kVerificationBlocked}, Case{true, TeamPauseReason::kQuota}}) {
    SCOPED_TRACE(c.fence_closed ? "fence closed" : "fence open");
    with_run([&](TeamRunState& run) {
      run.coordinator.paused = c.fence_closed;
      run.coordinator.pause_reason = c.fence_closed ? TeamPauseReason::kQuota : TeamPauseReason::kNone;
      run.runtime.admission_closed = c.fence_closed;
      run.runtime.cancellation = TeamCancellationState::kActive;
      run.runtime.phase = TeamRunPhase::kExecuting;
    });
    log::testing::CaptureLogs logs(log::Level::kWarn);
    TeamChangeBatch batch;
    batch.changes.emplace_back(CompleteVerification{"sha256:nobody", "{}", "pass", 0, false});
    block_on(advance_team_run(app_, tables_, registry_, "tr-1", std::move(batch)));
    const auto records = logs.records();
    const auto unowned = std::ranges::find_if(records, [](const log::testing::CapturedRecord& record) {
      return record.message.starts_with("[team tr-1] verifier evidence was not durably owned: ");
    });
    ASSERT_NE(unowned, records.end());
    EXPECT_EQ(unowned->level, log::Level::kError);
    EXPECT_EQ(unowned->target, "quillarbor_lib::commands::team");
    with_run([&](TeamRunState& run) {
      EXPECT_TRUE(run.coordinator.paused);
      EXPECT_EQ(run.coordinator.pause_reason, c.reason);
      EXPECT_EQ(run.runtime.phase, TeamRunPhase::kExecuting);
    });
  }
  const auto rows = storage::list_team_events(*db_.database(), "tr-1").value();
  const auto stored = std::ranges::find_if(rows, [](const auto& row) { return row.kind == "verification_persistence_failed"; });
  ASSERT_NE(stored, rows.end());
  EXPECT_FALSE(stored->actor_session_id.has_value());
  EXPECT_TRUE(stored->payload_json.starts_with(R"({"wave":0,"fingerprint":"sha256:nobody","error":)")) << stored->payload_json;
  EXPECT_EQ(std::ranges::count_if(rows, [](const auto& row) { return row.kind == "verification_persistence_failed"; }),
            2);
  EXPECT_EQ(events_->count("verification_persistence_failed"), 0u);
}

}  // namespace
}  // namespace qz::team
