/*
 * Interrupts a session while approval hooks are parked and checks which of them are released. A
 * fake agent for s1 sits in the live-agent table, and three hooks wait on the broker that
 * interrupt_session reaches through the same state. The two hooks of s1 must come back denied,
 * while the one of s2 must still be pending.
 */
#include "session_flows/control/live_session_commands.hpp"

#include <gtest/gtest.h>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/fake_agent_session.hpp"
#include "support/parked_hooks.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::session_flows {
namespace {

class InterruptibleAgent final : public testing::FakeAgentSession {
 public:
  using FakeAgentSession::FakeAgentSession;
  agents::AgentTask<std::string> send_control_request(agents::ControlRequest) override {
    co_return std::string("req_interrupt");
  }
};

// Catches an interrupt that leaves the turn's questions waiting (and their
// hooks holding server places) until they expire: the interrupted session's
// parked calls are denied as cancelled at once, another session's wait on.
TEST(InterruptSessionTest, EndsTheSessionsParkedApprovals) {
  auto runtime = rt::Runtime::start(1);
  agents::AppState state{qz::testing::temporary_main_database()};
  state.approval_broker = std::make_shared<agents::ApprovalBroker>();
  (*state.live_agents.try_lock())->emplace("s1", std::make_unique<InterruptibleAgent>(agents::AgentId::kClaudeCode, "s1"));
  // The broker has to be in the state before this line, because the hooks park on that same shared
  // object.
  testing::ParkedHooks hooks(state.approval_broker);
  auto mine = hooks.park("s1");
  auto again = hooks.park("s1");
  auto other = hooks.park("s2");

  auto interrupted = testing::block_on(runtime->executor(), interrupt_session(state, "s1"));
  ASSERT_TRUE(interrupted.has_value()) << interrupted.error();
  // Both dismissals must have arrived before the list of them is compared below.
  ASSERT_TRUE(hooks.wait_for_dismissals(2));

  for (auto* hook : {mine.get(), again.get()}) {
    auto reply = hook->read_reply();
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body,
              R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Approval cancelled"}})");
  }
  EXPECT_EQ(hooks.dismissals(), (std::vector<std::string>{"Bash was cancelled before you answered.",
                                                          "Bash was cancelled before you answered."}));
  // Three hooks were parked and the two of s1 are gone, so the one left is that of s2.
  EXPECT_EQ(state.approval_broker->pending_count(), 1u);
}

}  // namespace
}  // namespace qz::session_flows
