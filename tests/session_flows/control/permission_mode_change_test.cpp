/*
 * Drives change_session_permission_mode against a scripted agent and checks the returned result,
 * the stored mode and the two tables that track a request. The agent and the code under test share
 * one application state: the change registers a request there, and the agent plays the message
 * router by taking the entries out and calling the waiter. The fixture puts agents into the live
 * table under a single session id, so adding one replaces the one before. Short time limits let
 * the silent cases finish quickly, and the agents are removed while the runtime still runs.
 */
#include "session_flows/control/permission_mode_change.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <thread>

#include "agents/app_state.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::session_flows::permission_mode_change_test {
namespace {

using agents::AgentId;
using agents::PermissionMode;
using qz::testing::HasError;
using qz::testing::IsOk;

constexpr const char* kSession = "7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d";

// How the stand-in CLI answers a correlated set_permission_mode: as the
// message router would, through the waiter registered for the request id.
enum class Answer { kSuccess, kRefusal, kNever, kLate, kDropWaiter };

// Holds a reference to the state and may own a thread that uses both, so it has to be destroyed
// before the state is.
class ModeAgent : public qz::testing::FakeAgentSession {
 public:
  ModeAgent(agents::AppState& state, AgentId agent, Answer answer)
      : FakeAgentSession(agent, kSession), state_(state), answer_(answer) {}

  [[nodiscard]] bool is_running() const override { return running; }

  agents::AgentTask<std::string> send_control_request_with_id(agents::ControlRequest request,
                                                              std::string request_id) override {
    // The mode is noted before the failure check, so a failed send is listed in sent as well.
    // std::get throws when the request is of another kind, so a wrong request cannot pass
    // unnoticed.
    sent.push_back(std::get<agents::control_request::SetPermissionMode>(request).mode);
    if (fail_send) co_return fail(agents::AgentError::send_failed("pipe closed"));
    // The record must already be there when the line would be queued.
    recorded_before_send = state_.pending_control_requests.lock()->contains(request_id);
    switch (answer_) {
      case Answer::kSuccess:
        reply(request_id, Result<void, std::string>{});
        break;
      case Answer::kRefusal:
        reply(request_id, fail(std::string("set_permission_mode was rejected by the CLI")));
        break;
      case Answer::kDropWaiter:
        // Erasing the waiter without calling it is what the change sees as a closed channel, which
        // has a different error text from a time-out.
        state_.pending_control_requests.lock()->erase(request_id);
        state_.permission_mode_waiters.lock()->erase(request_id);
        break;
      case Answer::kLate:
        // Once the change has given up on it (its waiter gone), however
        // late a busy machine makes that.
        late_ = std::thread([this, request_id] {
          // The bound keeps the join in await_late_answer from hanging the test if the change
          // never removes its waiter.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (state_.permission_mode_waiters.lock()->contains(request_id) &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          // When the waiter has gone, this reply stops at the lookup, so a late success has no one
          // to tell and cannot store the mode.
          reply(request_id, Result<void, std::string>{});
        });
        break;
      case Answer::kNever:
        break;
    }
    co_return request_id;
  }
  agents::AgentTask<std::string> send_control_request(agents::ControlRequest request) override {
    co_return co_await send_control_request_with_id(std::move(request), "req_own");
  }
  // Stands in for the agents that switch mode without a control request. Silence wins over an
  // error when both are set; with neither, the switch succeeds at once.
  std::optional<agents::DetachedAgentTask<>> apply_mode_detached(agents::SessionMode) override {
    if (acp_silent) return silent_switch();
    return answer_switch(acp_error);
  }

  // Destroying a std::thread that is still joinable ends the program, and the late thread uses
  // this object, so it is joined first.
  ~ModeAgent() override { await_late_answer(); }

  // Does nothing when no late thread was started or it was joined already, so a test may call it
  // before the destructor does.
  void await_late_answer() {
    if (late_.joinable()) late_.join();
  }

  bool running = true;
  bool fail_send = false;
  bool acp_silent = false;
  std::optional<std::string> acp_error;
  bool recorded_before_send = false;
  std::vector<std::string> sent;

 private:
  // Removes the request's record, then takes its waiter out of the table and calls it. Finding,
  // moving and erasing happen under one lock, so a waiter is called at most once.
  void reply(const std::string& request_id, Result<void, std::string> outcome) {
    state_.pending_control_requests.lock()->erase(request_id);
    agents::PermissionModeReply waiter;
    {
      auto waiters = state_.permission_mode_waiters.lock();
      auto found = waiters->find(request_id);
      // Nobody is waiting, for instance because the change gave up; the record has been removed
      // all the same.
      if (found == waiters->end()) return;
      waiter = std::move(found->second);
      waiters->erase(found);
    }
    // Called after the table's lock is released, so whatever the waiter sets off can take that
    // lock again.
    waiter(std::move(outcome));
  }
  static agents::DetachedAgentTask<> answer_switch(std::optional<std::string> error) {
    if (error) co_return fail(agents::AgentError::send_failed(*error));
    co_return Result<void, agents::AgentError>{};
  }
  // Would answer after 30 seconds, far beyond the fixture's 100 ms limits, so the change has to
  // give up first.
  static agents::DetachedAgentTask<> silent_switch() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::seconds(30));
    co_await timer.async_wait(boost::asio::use_awaitable);
    co_return Result<void, agents::AgentError>{};
  }

  agents::AppState& state_;
  Answer answer_;
  std::thread late_;
};

class PermissionModeChangeTest : public ::testing::Test {
 protected:
  // The agents go first: taking the live-agent lock is a coroutine that needs a running executor,
  // and an agent's destructor may join a thread that reads the state. The runtime is shut down
  // after that.
  ~PermissionModeChangeTest() override {
    qz::testing::block_on(runtime->executor(), [this]() -> boost::asio::awaitable<void> {
      auto agents = co_await state.live_agents.lock();
      agents->clear();
    }());
    runtime->shutdown();
  }

  // The returned reference is good until the agent leaves the table, so a second call for the same
  // session ends the first reference. The lambda may capture the local pointer by reference
  // because block_on finishes before this function goes on.
  ModeAgent& add_agent(AgentId agent, Answer answer) {
    auto owned = std::make_unique<ModeAgent>(state, agent, answer);
    ModeAgent& handle = *owned;
    qz::testing::block_on(runtime->executor(), [this, &owned]() -> boost::asio::awaitable<void> {
      auto agents = co_await state.live_agents.lock();
      agents->insert_or_assign(kSession, std::move(owned));
    }());
    return handle;
  }

  // True for confirmed asks for the CLI's acknowledgement; false and no value both take the plain
  // path in these tests.
  Result<void, std::string> change(PermissionMode mode, std::optional<bool> confirmed) {
    return qz::testing::block_on(runtime->executor(),
                                 change_session_permission_mode(state, kSession, mode, confirmed, timings));
  }

  // No value means the session has no entry at all, which differs from a stored kNormal.
  std::optional<PermissionMode> stored_mode() {
    auto modes = state.session_modes.lock();
    auto found = modes->find(kSession);
    if (found == modes->end()) return std::nullopt;
    return found->second;
  }

  bool confirmation_tables_empty() {
    return state.pending_control_requests.lock()->empty() && state.permission_mode_waiters.lock()->empty();
  }

  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  agents::AppState state{qz::testing::temporary_main_database()};
  // These limits are small so that the silent cases fail after a fraction of a second; the record
  // test sets two further fields itself.
  PermissionModeTimings timings{std::chrono::milliseconds(100), std::chrono::milliseconds(100)};
};

// A confirmed change stores the mode only once the CLI acknowledged it; an
// acknowledgement that comes too late, a refusal, a waiter that goes away
// and silence each fail with their own text, leave the stored mode alone and
// leave nothing registered.
TEST_F(PermissionModeChangeTest, ConfirmedChangeWaitsForTheAcknowledgement) {
  struct Case {
    Answer answer;
    const char* failure;  // null: success
  } cases[] = {
      {Answer::kSuccess, nullptr},
      {Answer::kRefusal, "set_permission_mode was rejected by the CLI"},
      {Answer::kDropWaiter, "set_permission_mode acknowledgement channel closed"},
      {Answer::kNever, "set_permission_mode timed out waiting for control_response"},
      {Answer::kLate, "set_permission_mode timed out waiting for control_response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure != nullptr ? c.failure : "success");
    // Put back on every pass: the success case leaves kPlan behind, and without the reset a
    // failure that wrongly stored kPlan would look no different from one that left the mode alone.
    state.session_modes.lock()->insert_or_assign(kSession, PermissionMode::kNormal);
    ModeAgent& agent = add_agent(AgentId::kClaudeCode, c.answer);
    auto changed = change(PermissionMode::kPlan, true);
    if (c.failure == nullptr) {
      EXPECT_THAT(changed, IsOk());
      EXPECT_EQ(stored_mode(), PermissionMode::kPlan);
    } else {
      EXPECT_THAT(changed, HasError(c.failure));
      EXPECT_EQ(stored_mode(), PermissionMode::kNormal);
    }
    EXPECT_TRUE(agent.recorded_before_send);
    EXPECT_THAT(agent.sent, ::testing::ElementsAre("plan"));
    // Joins the late thread before the tables are looked at, so the check does not race with its
    // reply; for the other answers there is nothing to join.
    agent.await_late_answer();
    EXPECT_TRUE(confirmation_tables_empty());
  }
}

// A confirmed change is refused before anything is registered when there is
// no agent, or the agent is not Claude Code; a stopped process or a failed
// send removes what was registered.
TEST_F(PermissionModeChangeTest, ConfirmedChangeRefusals) {
  // The live table is still empty here, which gives the refusal for a missing agent.
  EXPECT_THAT(change(PermissionMode::kPlan, true), HasError("Cannot confirm mode: process is unavailable"));
  add_agent(AgentId::kCodex, Answer::kSuccess);
  EXPECT_THAT(change(PermissionMode::kPlan, true),
              HasError("Correlated permission-mode acknowledgement is only supported for Claude Code"));
  EXPECT_TRUE(confirmation_tables_empty());

  // Takes the place of the Codex agent under the same session id, so the agent check passes and
  // the stopped process is what fails.
  ModeAgent& stopped = add_agent(AgentId::kClaudeCode, Answer::kSuccess);
  stopped.running = false;
  EXPECT_THAT(change(PermissionMode::kPlan, true),
              HasError("Failed to send set_permission_mode: Send failed: Claude process is not running"));
  EXPECT_TRUE(confirmation_tables_empty());
  ModeAgent& broken = add_agent(AgentId::kClaudeCode, Answer::kSuccess);
  broken.fail_send = true;
  EXPECT_THAT(change(PermissionMode::kPlan, true), HasError("Failed to send set_permission_mode: Send failed: pipe closed"));
  EXPECT_TRUE(confirmation_tables_empty());
  // None of the four refusals may store a mode, and the session never had one.
  EXPECT_EQ(stored_mode(), std::nullopt);
}

// A plain change stores the mode first: without an agent it waits for the
// next start; a Claude Code send failure is only logged.
TEST_F(PermissionModeChangeTest, PlainChangeStoresFirstAndOnlyLogsAClaudeSendFailure) {
  EXPECT_THAT(change(PermissionMode::kAutoAccept, std::nullopt), IsOk());
  EXPECT_EQ(stored_mode(), PermissionMode::kAutoAccept);

  // The scripted answer plays no part here, because fail_send returns before the switch on it.
  ModeAgent& agent = add_agent(AgentId::kClaudeCode, Answer::kNever);
  agent.fail_send = true;
  // Has to exist before the change runs, or the warning would be logged with nothing capturing it.
  qz::log::testing::CaptureLogs logs;
  EXPECT_THAT(change(PermissionMode::kDontAsk, false), IsOk());
  EXPECT_EQ(stored_mode(), PermissionMode::kDontAsk);
  EXPECT_THAT(agent.sent, ::testing::ElementsAre("dontAsk"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[set_session_mode] Failed to send set_permission_mode to CLI: Send failed: pipe closed"));
  // The failed send must take its own record back rather than leave it for the time limit.
  EXPECT_TRUE(state.pending_control_requests.lock()->empty());
}

// A plain change's record of an agent that never answers is dropped once
// the agent leaves the live-agent table, and at the latest after its limit.
TEST_F(PermissionModeChangeTest, UnansweredPlainChangeRecordIsDropped) {
  // The first part tests the limit, with the agent staying in the table; the short poll lets the
  // second part notice its removal soon.
  timings.unanswered_record = std::chrono::milliseconds(300);
  timings.agent_presence_poll = std::chrono::milliseconds(10);
  auto wait_until_no_record = [this] {
    // The ten seconds only bound a failing run. The table is read once more at the end, so the
    // result does not depend on which condition ended the loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.pending_control_requests.lock()->empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return state.pending_control_requests.lock()->empty();
  };

  add_agent(AgentId::kClaudeCode, Answer::kNever);
  EXPECT_THAT(change(PermissionMode::kAuto, false), IsOk());
  EXPECT_EQ(state.pending_control_requests.lock()->size(), 1u);
  // Taken after the change has returned, so slightly later than the record was made. The measured
  // wait can therefore fall a little short of 300 ms, and the check below asks for 250.
  const auto sent_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_until_no_record());
  EXPECT_GE(std::chrono::steady_clock::now() - sent_at, std::chrono::milliseconds(250));

  // With a limit of one hour, the record can disappear within the ten-second wait only because the
  // agent left the table.
  timings.unanswered_record = std::chrono::hours(1);
  EXPECT_THAT(change(PermissionMode::kPlan, false), IsOk());
  EXPECT_EQ(state.pending_control_requests.lock()->size(), 1u);
  qz::testing::block_on(runtime->executor(), [this]() -> boost::asio::awaitable<void> {
    auto agents = co_await state.live_agents.lock();
    agents->clear();
  }());
  EXPECT_TRUE(wait_until_no_record());
}

// An ACP agent that refuses or stays silent puts the earlier mode back,
// Normal when the session was leaving Plan, nothing when it had none.
TEST_F(PermissionModeChangeTest, PlainChangeOfAnAcpAgentFallsBack) {
  // An OpenCode agent is switched through apply_mode_detached, so acp_error and acp_silent decide
  // the outcome and the scripted answer is not used.
  ModeAgent& agent = add_agent(AgentId::kOpenCode, Answer::kNever);
  agent.acp_error = "mode refused";
  EXPECT_THAT(change(PermissionMode::kPlan, false), HasError("Send failed: mode refused"));
  EXPECT_EQ(stored_mode(), std::nullopt);

  agent.acp_error.reset();
  // Accepted this time, which leaves kPlan stored as the starting point of the last step.
  EXPECT_THAT(change(PermissionMode::kPlan, false), IsOk());
  EXPECT_EQ(stored_mode(), PermissionMode::kPlan);

  // The silent switch runs into the 100 ms limit. The mode before it was kPlan, so kNormal is
  // stored rather than kPlan or the requested kAutoAccept.
  agent.acp_silent = true;
  EXPECT_THAT(change(PermissionMode::kAutoAccept, false), HasError("ACP session mode change timed out"));
  EXPECT_EQ(stored_mode(), PermissionMode::kNormal);
}

}  // namespace
}  // namespace qz::session_flows::permission_mode_change_test
