#include "agents/acp/acp_events.hpp"

#include <gmock/gmock.h>

#include <algorithm>

#include "acp_session_fixture.hpp"
#include "agents/acp/acp_notification_pump.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"
#include "support/delivery_batches.hpp"

namespace qz::agents::acp {
namespace {

using testing::AcpSessionFixture;

// Channels by kind and agent: tools on activity, the chat kinds and the
// quota event on chat, other kinds (a child agent's among them) nowhere.
TEST(AcpEventChannelTest, ChannelsByKind) {
  struct Case {
    AgentId agent;
    const char* type;
    const char* channel;
  };
  const Case cases[] = {{AgentId::kOpenCode, "tool_result", "opencode-activity-S"},
                        {AgentId::kOpenCode, "text_delta", "opencode-chat-S"},
                        {AgentId::kGrok, "subagent_progress", "none"},
                        {AgentId::kGrok, "subagent_started", "none"},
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
  namespace fe = agents::frontend_event;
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
  // The events of one drain reach the interface together, after it.
  ASSERT_TRUE(events->wait_for("OpenCode sent several updates").has_value());
  EXPECT_EQ(state->lock()->unknown_update_count, 7U);
  const auto chat = events->payloads_of("opencode-chat-sess-acp-1");
  ASSERT_EQ(chat.size(), 51U);
  for (int i = 0; i < 50; ++i) {
    EXPECT_THAT(chat[i], ::testing::HasSubstr(fmt::format(R"("text":"{}")", i)));
  }
  EXPECT_THAT(chat[50], ::testing::HasSubstr("OpenCode sent several updates this app version doesn't understand yet."));
  EXPECT_EQ(state->lock()->turn->lock()->message_text.size(), 90U);
}

// The agent leaving its plan mode returns the session to normal: the mode is
// stored application-wide and "session-mode-changed" follows. Entering plan
// changes nothing. Grok's child-agent notification reaches the activity
// channel in a Grok session and is ignored in an OpenCode one.
TEST_F(AcpEventsTest, ModeChangesAndGrokChildNotifications) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  {
    auto s = state->lock();
    s->modes = *json::parse(R"({"currentModeId":"plan","availableModes":[{"id":"build"},{"id":"plan"}]})");
    s->permission_mode = PermissionMode::kPlan;
  }
  const auto mode_update = [](const char* id) {
    return json::Object{{"update", json::Object{{"sessionUpdate", "current_mode_update"}, {"currentModeId", id}}}};
  };
  const json::Object child_spawned{
      {"update", json::Object{{"sessionUpdate", "subagent_spawned"}, {"subagentId", "s"}}}};
  auto opencode = make_acp_notification_pump(app, runtime->executor(), AgentId::kOpenCode, kSession, state);
  opencode("session/update", mode_update("build"));
  opencode("session/update", mode_update("plan"));
  opencode(std::string(kGrokSessionNotificationMethod), child_spawned);
  opencode("_x/end", json::Value());
  ASSERT_TRUE(logs.wait_for(log::Level::kDebug, "non-update notification _x/end", std::chrono::seconds(10)));
  ASSERT_TRUE(events->wait_for("session-mode-changed").has_value());
  EXPECT_EQ(events->snapshot(),
            std::vector<std::string>{R"(session-mode-changed {"sessionId":"sess-acp-1","mode":"normal"})"});
  EXPECT_EQ(app_state->session_modes.lock()->at(kSession), PermissionMode::kNormal);
  EXPECT_FALSE(logs.contains(log::Level::kWarn, "grok"));

  events->take();
  auto grok = make_acp_notification_pump(app, runtime->executor(), AgentId::kGrok, kSession, state);
  grok("session/update", json::Object{{"update", json::Object{{"sessionUpdate", "tool_call"},
                                                               {"toolCallId", "a1"},
                                                               {"rawInput", json::Object{{"subagent_type", "explore"}}}}}});
  grok(std::string(kGrokSessionNotificationMethod), child_spawned);
  grok("_x/end-grok", json::Value());
  ASSERT_TRUE(logs.wait_for(log::Level::kDebug, "non-update notification _x/end-grok", std::chrono::seconds(10)));
  // The child agent is recognised (the task call's child, then the spawned
  // notice correlated with it), but only the tool call reaches the
  // interface: a child agent's own events are not delivered.
  ASSERT_TRUE(logs.wait_for(log::Level::kWarn, R"("type":"subagent_started","session_id":"sess-acp-1","tool_use_id":"a1")",
                            std::chrono::seconds(10)));
  ASSERT_TRUE(events->wait_for_count("grok-activity-sess-acp-1", 1));
  const auto activity = events->payloads_of("grok-activity-sess-acp-1");
  ASSERT_EQ(activity.size(), 1U);
  EXPECT_THAT(activity[0], ::testing::HasSubstr(R"("type":"tool_use_start")"));
  const auto messages = logs.messages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with("[acp] emit_event_for on unmapped variant: {\"type\":\"subagent_started\"");
                          }),
            2);
}

// The agent entering its plan mode takes a session along only where plan
// approves less than the session's mode does; leaving plan returns it to
// normal, and the agent's other modes leave the session's mode alone.
TEST_F(AcpEventsTest, EnteringPlanOnlyNarrowsTheSessionsApprovals) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  const auto mode_update = [](const char* id) {
    return json::Object{{"update", json::Object{{"sessionUpdate", "current_mode_update"}, {"currentModeId", id}}}};
  };
  // The modes told for the agent's "ask", "plan" and "build", in turn.
  struct Case {
    PermissionMode start;
    std::vector<std::string> told;
  };
  const Case cases[] = {
      {PermissionMode::kBypassPermissions, {"bypass-permissions", "plan", "normal"}},
      {PermissionMode::kAutoAccept, {"auto-accept", "plan", "normal"}},
      {PermissionMode::kNormal, {"normal", "normal"}},
      {PermissionMode::kAuto, {"auto", "auto"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told.front());
    events->take();
    {
      auto s = state->lock();
      s->modes = *json::parse(R"({"currentModeId":"build","availableModes":[{"id":"build"},{"id":"plan"},{"id":"ask"}]})");
      s->permission_mode = c.start;
    }
    auto pump = make_acp_notification_pump(app, runtime->executor(), AgentId::kOpenCode, kSession, state);
    pump("session/update", mode_update("ask"));
    pump("session/update", mode_update("plan"));
    pump("session/update", mode_update("build"));
    const std::string end = "_x/end-" + std::to_string(++round);
    pump(end, json::Value());
    ASSERT_TRUE(logs.wait_for(log::Level::kDebug, "non-update notification " + end, std::chrono::seconds(10)));
    ASSERT_TRUE(events->wait_for_count("session-mode-changed", c.told.size()));
    std::vector<std::string> expected;
    for (const auto& mode : c.told) expected.push_back(R"({"sessionId":"sess-acp-1","mode":")" + mode + R"("})");
    EXPECT_EQ(events->payloads_of("session-mode-changed"), expected);
    EXPECT_EQ(json_text(app_state->session_modes.lock()->at(kSession)), c.told.back());
  }
}

// The updates of one read of the agent's output reach the interface in one
// hand-off, in line order; a later read's in another. A drain started at the
// first update would hand the first read's events on as they came.
TEST_F(AcpEventsTest, UpdatesOfOneReadReachTheInterfaceTogether) {
  using ::testing::ElementsAre;
  using ::testing::HasSubstr;
  auto deliveries = std::make_shared<qz::testing::DeliveryBatches>();
  app.set_event_sink(deliveries);
  qz::testing::AcpPipePeer agent;
  auto sink = make_acp_notification_pump(app, runtime->executor(), AgentId::kOpenCode, kSession, state);
  connection = AcpConnection::start(runtime->executor(), agent.take_client_streams(),
                                    AcpConnectionOptions{kSession, {}}, std::move(sink), {});
  const auto chunk = [](const std::string& text) {
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk",)"
           R"("content":{"text":")" +
           text + "\"}}}}\n";
  };
  agent.send(chunk("a") + chunk("b") + chunk("c"));
  ASSERT_TRUE(deliveries->wait_for_events(3));
  agent.send(chunk("d"));
  ASSERT_TRUE(deliveries->wait_for_events(4));

  const auto calls = deliveries->deliveries();
  ASSERT_THAT(calls, ::testing::SizeIs(2));
  EXPECT_THAT(calls[0],
              ElementsAre(HasSubstr(R"("text":"a")"), HasSubstr(R"("text":"b")"), HasSubstr(R"("text":"c")")));
  EXPECT_THAT(calls[1], ElementsAre(HasSubstr(R"("text":"d")")));
}

}  // namespace
}  // namespace qz::agents::acp
