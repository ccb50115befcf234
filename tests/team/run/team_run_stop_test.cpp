// Stopping a whole live team: workers force-stopped and torn down, the lead
// kept and idle, the fence closed with its epoch raised once, and a team
// that will not become quiet within the grace reported but still stopped.

#include "team/run/team_run_stop.hpp"

#include "team/run/team_member_stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"

#include "core/json/codec.hpp"
#include "core/sync/async_mutex.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/store/team_control.hpp"
#include "team/supervision/team_automation_steps.hpp"

namespace qz::team {
namespace {

class TeamRunStopTest : public testing::LiveTeamRunTest {
 protected:
  std::string stop(TeamStopTimings timings = {}) {
    auto stopped = block_on(stop_all_team_members(app_, tables_, registry_, "tr-1", timings));
    return stopped.has_value() ? "null" : stopped.error();
  }
  std::vector<std::string> live_agent_ids() {
    return block_on([](agents::AppState& state) -> boost::asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (const auto& [id, agent] : *co_await state.live_agents.lock()) ids.push_back(id);
      std::sort(ids.begin(), ids.end());
      co_return ids;
    }(state_));
  }
  std::vector<std::string> emitted_kinds() {
    std::vector<std::string> kinds;
    for (const auto& payload : events_->payloads_of("team:event")) {
      const auto start = payload.find("\"kind\":\"") + 8;
      kinds.push_back(payload.substr(start, payload.find('"', start) - start));
    }
    return kinds;
  }
};

TEST_F(TeamRunStopTest, StopsEveryWorkerAndKeepsTheLead) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.status = TeamTaskStatus::kInProgress;
    task.assigned = "w1";
    run.coordinator.tasks.push_back(task);
    TeamMember* ada = find_team_member(run.coordinator, "w1");
    ada->status = TeamMemberStatus::kWorking;
    ada->current_task = "T1";
  });
  EXPECT_EQ(stop(), "null");
  EXPECT_EQ(emitted_kinds(), (std::vector<std::string>{"member_force_stopped", "member_force_stopped", "stop_all",
                                                       "stop_zero_orphan_proven"}));
  EXPECT_NE(events_->count(R"(\"returnedTask\":\"T1\")"), 0u);
  EXPECT_NE(events_->count(R"(\"cancellationEpoch\":1,\"workerCount\":2,\"leadProcessPreserved\":true,\"graceTimedOut\":false)"),
            0u);
  EXPECT_EQ(live_agent_ids(), (std::vector<std::string>{"lead"}));
  with_run([](TeamRunState& run) {
    EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kTodo);
    EXPECT_EQ(find_team_member(run.coordinator, "w2")->status, TeamMemberStatus::kClosed);
    EXPECT_EQ(run.runtime.cancellation, TeamCancellationState::kQuiescent);
    // The stopped run is halted: a quota the kept lead reports now cannot
    // turn it into a paused run, which a resume would take back to work.
    EXPECT_TRUE(record_quota_paused(run, "lead").changes.empty());
  });
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->status, "draining");
  EXPECT_EQ(team::get_team_run_control(*db_.database(), "tr-1").value()->admission_state, "closed");

  // Again: nothing is force-stopped twice and the epoch stays.
  events_->take();
  EXPECT_EQ(stop(), "null");
  EXPECT_EQ(emitted_kinds(), (std::vector<std::string>{"stop_all", "stop_zero_orphan_proven"}));
  EXPECT_EQ(team::get_team_run_control(*db_.database(), "tr-1").value()->cancellation_epoch, 1u);
}

// A worker whose agent is gone but that still owns a process is named, and
// the stop does not claim zero owned processes.
TEST_F(TeamRunStopTest, AWorkerThatStillOwnsAProcessFailsTheStop) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  // A process group of its own that outlives the worker's agent.
  const pid_t survivor = ::fork();
  ASSERT_GE(survivor, 0);
  if (survivor == 0) {
    ::setsid();
    for (;;) ::pause();
  }
  while (::getpgid(survivor) != survivor) std::this_thread::yield();
  auto context = agents::resolve_process_ownership_paths();
  ASSERT_TRUE(context.has_value()) << context.error().display();
  auto receipt = agents::persist_process_ownership_record(*context, static_cast<std::uint32_t>(survivor),
                                                          agents::OwnedProcessKind::kCodexSession, "w1", std::nullopt);
  const std::string stopped = stop();
  ::kill(survivor, SIGKILL);
  ::waitpid(survivor, nullptr, 0);
  ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
  (void)agents::retire_owned_process_record(*receipt);
  EXPECT_THAT(stopped, ::testing::StartsWith("Team worker w1 still owns a CLI/descendant process: "));
  EXPECT_EQ(stopped.find("w2"), std::string::npos) << stopped;
  EXPECT_EQ(emitted_kinds(), (std::vector<std::string>{"member_force_stopped", "member_force_stopped", "stop_all"}));
  EXPECT_EQ(live_agent_ids(), (std::vector<std::string>{"lead"}));
}

TEST_F(TeamRunStopTest, ReportsABusyTeamAndALostLead) {
  for (const char* member : {"lead", "w1"}) give_agent(member);
  prompts_->push_back("busy w1");
  TeamStopTimings quick;
  quick.quiescence = std::chrono::milliseconds(1000);
  quick.pass_pause = std::chrono::milliseconds(20);
  EXPECT_EQ(stop(quick), "null");
  EXPECT_NE(events_->count(R"(stop_quiescence_timeout)"), 0u);
  // On a loaded machine the last pass's probe may be cut off by the deadline
  // instead of answering busy; either way w1 is the one named.
  EXPECT_NE(events_->count(R"(Team did not become quiescent within 1000 ms: w1 )"), 0u);
  EXPECT_NE(events_->count(R"(\"graceTimedOut\":true)"), 0u);
  EXPECT_EQ(live_agent_ids(), (std::vector<std::string>{"lead"}));

  block_on([](agents::AppState& state) -> boost::asio::awaitable<void> {
    (*co_await state.live_agents.lock()).erase("lead");
  }(state_));
  EXPECT_EQ(stop(quick), "Team workers were stopped with zero owned processes, but the preserved lead did not become "
                         "idle: preserved Team lead lead has no live process");
  auto unknown = block_on(stop_all_team_members(app_, tables_, registry_, "tr-9"));
  EXPECT_EQ(unknown.error(), "unknown team run");
}

// One worker out: drained or force-stopped, the team size following the
// workers still active, and the final worker left to a stop of the whole team.
TEST_F(TeamRunStopTest, StopMemberDrainsOrForceStopsOneWorker) {
  with_run([](TeamRunState& run) {
    TeamTask task;
    task.label = "T1";
    task.status = TeamTaskStatus::kInProgress;
    task.assigned = "w1";
    run.coordinator.tasks.push_back(task);
    TeamMember* ada = find_team_member(run.coordinator, "w1");
    ada->status = TeamMemberStatus::kWorking;
    ada->current_task = "T1";
  });
  auto stop_member = [&](const std::string& session, bool force) {
    auto stopped = block_on(stop_team_member(app_, tables_, registry_, "tr-1", session, force));
    return stopped.has_value() ? json::encode_text(*stopped) : stopped.error();
  };
  EXPECT_EQ(stop_member("lead", true), "the Team lead cannot be force-stopped individually");
  EXPECT_EQ(stop_member("lead", false), "the Team lead cannot be drained individually");
  EXPECT_EQ(stop_member("w1", false), R"({"closeNow":false,"returnedTask":null})");
  EXPECT_EQ(storage::get_team_run(*db_.database(), "tr-1").value()->multiplier, 2);  // w2 and the lead
  // The returned task asks for its wave's admission, which takes the run's
  // lifecycle lock: the stop must have let go of it (else this hangs).
  EXPECT_EQ(stop_member("w1", true), R"({"closeNow":true,"returnedTask":"T1"})");
  EXPECT_NE(events_->count("wave_blocked"), 0u);
  with_run([](TeamRunState& run) {
    EXPECT_EQ(find_team_member(run.coordinator, "w1")->status, TeamMemberStatus::kClosed);
    EXPECT_NE(run.coordinator.tasks[0].status, TeamTaskStatus::kInProgress);
  });
  EXPECT_EQ(stop_member("w2", false), "use Stop all to remove the final Team worker");
  EXPECT_EQ(emitted_kinds().front(), "member_draining");
}

// An agent whose interrupt notes whether the run's lifecycle lock was held
// while the stop waited for it.
class LockWatchingAgent : public testing::RecordingAgent {
 public:
  LockWatchingAgent(std::string id, std::shared_ptr<std::vector<std::string>> prompts,
                    std::shared_ptr<sync::AsyncMutex> lifecycle)
      : RecordingAgent(std::move(id), std::move(prompts)), lifecycle_(std::move(lifecycle)) {}
  std::optional<agents::DetachedAgentTask<>> interrupt_detached() override {
    return [](std::shared_ptr<sync::AsyncMutex> lifecycle, std::shared_ptr<bool> held) -> agents::DetachedAgentTask<> {
      *held = lifecycle->is_locked();
      co_return Result<void, agents::AgentError>{};
    }(lifecycle_, held_during_interrupt);
  }
  std::shared_ptr<bool> held_during_interrupt = std::make_shared<bool>(false);

 private:
  std::shared_ptr<sync::AsyncMutex> lifecycle_;
};

// Other lifecycle work on the run (a scale, another stop) waits for the whole
// stop: the run stays locked while the stopped worker's turn is interrupted.
TEST_F(TeamRunStopTest, AForceStopHoldsTheRunUntilItsInterruptIsDone) {
  auto lifecycle = block_on([](TeamRegistry& registry) -> boost::asio::awaitable<std::shared_ptr<sync::AsyncMutex>> {
    auto held = co_await registry.lifecycle_locks.lock("tr-1");
    co_return held.mutex;
  }(registry_));
  auto agent = std::make_unique<LockWatchingAgent>("w1", prompts_, lifecycle);
  const std::shared_ptr<bool> held = agent->held_during_interrupt;
  block_on([](agents::AppState& state, std::unique_ptr<LockWatchingAgent> agent) -> boost::asio::awaitable<void> {
    (*co_await state.live_agents.lock())["w1"] = std::move(agent);
  }(state_, std::move(agent)));
  auto stopped = block_on(stop_team_member(app_, tables_, registry_, "tr-1", "w1", true));
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_TRUE(*held);
  EXPECT_FALSE(lifecycle->is_locked());
}

}  // namespace
}  // namespace qz::team
