/*
 * Answers approval requests through resolve_tool_approval and checks who gets the answer. A
 * request is held either by a hook waiter registered with the approval broker or by a live agent
 * that is asked whether it owns the id. The fixture supplies the broker, a registry that marks one
 * session id as managed, and a decision ledger used by the calls of one test. The fake agents note
 * each question put to them, so the tests can tell an agent that was passed over from one that
 * declined.
 */
#include "session_flows/control/tool_approval_resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/result_matchers.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::session_flows::tool_approval_resolution_test {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
using sessions::ApprovalDelivery;

constexpr const char* kManaged = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";

class OwnsRequests : public qz::testing::FakeAgentSession {
 public:
  OwnsRequests(agents::AgentId agent, std::string id, std::string owned)
      : FakeAgentSession(agent, std::move(id)), owned_(std::move(owned)) {}
  // Notes the call before deciding, so a failing agent leaves a trace too. It claims a request
  // when the id equals owned_; the word "error" as owned_ makes every call fail instead.
  agents::AgentTask<bool> respond_to_approval(std::string request_id, bool approved,
                                              std::optional<json::Value> fields) override {
    // The suffix shows whether fields were handed over: "r1 yes" in the sweep test proves that the
    // reason was not passed on.
    calls.push_back(request_id + (approved ? " yes" : " no") + (fields ? " fields" : ""));
    if (owned_ == "error") co_return fail(agents::AgentError::send_failed("agent gone"));
    co_return request_id == owned_;
  }
  std::vector<std::string> calls;

 private:
  std::string owned_;
};

class ManagedRegistry : public agents::OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view id) const override { return id == kManaged; }
};

class ToolApprovalResolutionTest : public ::testing::Test {
 protected:
  ToolApprovalResolutionTest() {
    state.approval_broker = std::make_shared<agents::ApprovalBroker>();
    state.orchestration_sessions = std::make_shared<ManagedRegistry>();
  }
  // Clearing the agents awaits a lock on the executor, so it has to come before the shutdown.
  ~ToolApprovalResolutionTest() override {
    qz::testing::block_on(runtime->executor(), [this]() -> boost::asio::awaitable<void> {
      auto agents = co_await state.live_agents.lock();
      agents->clear();
    }());
    runtime->shutdown();
  }

  // The id is copied into the agent because it is needed again as the table key. The reference
  // returned stays good while the agent is in the table.
  OwnsRequests& add(agents::AgentId agent, std::string id, std::string owned) {
    auto session = std::make_unique<OwnsRequests>(agent, id, std::move(owned));
    OwnsRequests& handle = *session;
    qz::testing::block_on(runtime->executor(), [&]() -> boost::asio::awaitable<void> {
      auto agents = co_await state.live_agents.lock();
      agents->insert_or_assign(id, std::move(session));
    }());
    return handle;
  }

  Result<ApprovalDelivery, std::string> resolve(std::string request_id, bool approved,
                                                std::optional<std::string> reason = std::nullopt) {
    ToolApprovalAnswer answer{std::move(request_id), approved, std::move(reason)};
    return qz::testing::block_on(runtime->executor(), resolve_tool_approval(state, ledger, std::move(answer)));
  }

  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(1);
  agents::AppState state{qz::testing::temporary_main_database()};
  ApprovalDecisionLedger ledger;
};

// Requests held by the agents themselves: managed and Claude sessions are
// passed over, the owner answers without the reason, a failing agent fails
// the command, and nobody is "unknown".
TEST_F(ToolApprovalResolutionTest, SweepOfTheOtherAgents) {
  // All three would claim r1, so empty call lists for the first two can only mean they were never
  // asked.
  auto& claude = add(agents::AgentId::kClaudeCode, "c", "r1");
  auto& managed = add(agents::AgentId::kCodex, kManaged, "r1");
  auto& codex = add(agents::AgentId::kCodex, "x", "r1");
  EXPECT_THAT(resolve("r1", true, "because"), HasValue(ApprovalDelivery::kDelivered));
  EXPECT_THAT(codex.calls, ::testing::ElementsAre("r1 yes"));
  EXPECT_TRUE(claude.calls.empty());
  EXPECT_TRUE(managed.calls.empty());
  // The Codex agent is asked about r2 and declines, which leaves no owner.
  EXPECT_THAT(resolve("r2", false), HasValue(ApprovalDelivery::kUnknown));

  add(agents::AgentId::kGrok, "g", "error");
  EXPECT_THAT(resolve("r3", false), HasError("Failed to deliver approval r3 to Grok session g: Send failed: agent gone"));
}

// A hook request: refused for a managed owner with the waiter left pending;
// a waiter that has given up fails the delivery and keeps its entry.
TEST_F(ToolApprovalResolutionTest, HookWaiterRefusalsKeepTheWaiter) {
  auto executor = runtime->executor();
  // The pair stays in scope, so its receiving end is alive and the refusal comes from the managed
  // session, not from a closed waiter.
  auto managed = agents::make_answer_channel(executor);
  state.approval_broker->add_pending("m1", std::move(managed.first), kManaged);
  EXPECT_THAT(resolve("m1", true), HasError("Renderer approval decisions are disabled for orchestration-managed sessions"));
  EXPECT_EQ(state.approval_broker->pending_session("m1"), kManaged);

  {
    auto gone = agents::make_answer_channel(executor);
    // Only the sending end moves into the broker; the other stays in the local pair and dies with
    // this block.
    state.approval_broker->add_pending("g1", std::move(gone.first), "s");
  }  // the receiving end is dropped here
  EXPECT_THAT(resolve("g1", true), HasError("Failed to deliver approval g1 to Claude: Send failed: Claude approval waiter "
                                            "closed before accepting request g1"));
  EXPECT_EQ(state.approval_broker->pending_session("g1"), "s");
}

}  // namespace
}  // namespace qz::session_flows::tool_approval_resolution_test
