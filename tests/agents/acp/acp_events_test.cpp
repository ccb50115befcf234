#include "agents/acp/acp_events.hpp"

#include <gmock/gmock.h>

#include "acp_session_fixture.hpp"
#include "agents/acp/acp_notification_pump.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

using testing::AcpSessionFixture;

// Channels by kind and agent: tools and child agents on activity, the chat
// kinds and the quota event on chat, other kinds nowhere.
TEST(AcpEventChannelTest, ChannelsByKind) {
  struct Case {
    AgentId agent;
    const char* type;
    const char* channel;
  };
  const Case cases[] = {{AgentId::kOpenCode, "tool_result", "opencode-activity-S"},
                        {AgentId::kOpenCode, "text_delta", "opencode-chat-S"},
                        {AgentId::kGrok, "subagent_progress", "grok-activity-S"},
                        {AgentId::kGrok, "quota_exhausted", "grok-chat-S"},
                        {AgentId::kGrok, "capabilities_discovered", "grok-chat-S"},
                        {AgentId::kOpenCode, "rate_limit_warning", "none"},
                        {AgentId::kOpenCode, "model_changed", "none"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(acp_event_channel(c.agent, c.type, "S").value_or("none"), c.channel);
  }
}

class AcpEventsTest : public AcpSessionFixture {};

// An undelivered kind is logged once and reaches nobody; a delivered one
// carries the agent's id.
TEST_F(AcpEventsTest, UnmappedKindIsOnlyLogged) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  namespace fe = claude_code::frontend_event;
  emit_event_for(app, AgentId::kOpenCode, fe::ModelChanged{kSession, "m", true, std::nullopt});
  emit_event_for(app, AgentId::kOpenCode, fe::TextDelta{kSession, "hi"});
  EXPECT_EQ(events->snapshot(),
            std::vector<std::string>{
                R"(opencode-chat-sess-acp-1 {"type":"text_delta","agent_id":"opencode","session_id":"sess-acp-1","text":"hi"})"});
  ASSERT_EQ(logs.records().size(), 1U);
  EXPECT_THAT(logs.messages()[0], ::testing::StartsWith("[acp] emit_event_for on unmapped variant: {\"type\":\"model_changed\""));
}

// The notification pump takes every notification in order and counts the
// session updates it does not map yet.
TEST_F(AcpEventsTest, NotificationPumpDrains) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto sink = make_acp_notification_pump(runtime->executor(), kSession, state);
  for (int i = 0; i < 50; ++i) sink("session/update", json::Object{{"n", i}});
  sink("_x/other", json::Value());
  ASSERT_TRUE(logs.wait_for(log::Level::kDebug, "[acp sess-acp-1] notification _x/other", std::chrono::seconds(10)));
  EXPECT_EQ(state->lock()->unknown_update_count, 50U);
}

}  // namespace
}  // namespace qz::agents::acp
