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

// The intake translates every session/update in arrival order and emits
// its events; other methods are logged and dropped; unknown kinds are counted
// and only the sixth tells the user.
TEST_F(AcpEventsTest, NotificationPumpTranslatesInOrder) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto sink = make_acp_notification_pump(app, runtime->executor(), AgentId::kOpenCode, kSession, state);
  for (int i = 0; i < 50; ++i) {
    sink("session/update", json::Object{{"update", json::Object{{"sessionUpdate", "agent_message_chunk"},
                                                                {"content", json::Object{{"text", std::to_string(i)}}}}}});
  }
  for (int i = 0; i < 7; ++i) sink("session/update", json::Object{{"n", i}});
  sink("_x/other", json::Value());
  ASSERT_TRUE(logs.wait_for(log::Level::kDebug, "[acp sess-acp-1] non-update notification _x/other: null",
                            std::chrono::seconds(10)));
  EXPECT_EQ(state->lock()->unknown_update_count, 7U);
  const auto chat = events->payloads_of("opencode-chat-sess-acp-1");
  ASSERT_EQ(chat.size(), 51U);
  for (int i = 0; i < 50; ++i) {
    EXPECT_THAT(chat[i], ::testing::HasSubstr(fmt::format(R"("text":"{}")", i)));
  }
  EXPECT_THAT(chat[50], ::testing::HasSubstr("OpenCode sent several updates this app version doesn't understand yet."));
  EXPECT_EQ(state->lock()->turn->lock()->message_text.size(), 90U);
}

}  // namespace
}  // namespace qz::agents::acp
