// The remote event bus: what agent events and approval messages its receivers
// get, and that with no receiver nothing is built or logged.

#include "agents/events/remote_event_bus.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "agents/app_state.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "core/log/capture_logs.hpp"
#include "support/recorded_events.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace {

using log::testing::CaptureLogs;
namespace fe = agents::frontend_event;

// Sets up both places an emission can reach: a recording sink for the interface and an AppState
// whose bus serves the remote receivers.
class RemoteEventBusTest : public ::testing::Test {
 protected:
  RemoteEventBusTest() {
    state_->remote_bus = std::make_shared<RemoteEventBus>();
    // Publishing is given only the handle and finds the bus through the state registered here.
    app_.state().manage(state_);
    app_.set_event_sink(events_);
  }

  // What the receiver has now, in order.
  static std::vector<RemoteBusMessage> drain(RemoteEventBus::Channel::Receiver& receiver) {
    std::vector<RemoteBusMessage> messages;
    for (;;) {
      auto next = receiver.try_recv();
      // Any result other than a message ends the drain, so an empty channel and any other status
      // look the same to the caller.
      auto* message = std::get_if<RemoteBusMessage>(&next);
      if (message == nullptr) return messages;
      messages.push_back(std::move(*message));
    }
  }

  std::shared_ptr<AppState> state_ = std::make_shared<AppState>(qz::testing::temporary_main_database());
  std::shared_ptr<qz::testing::RecordedEvents> events_ = std::make_shared<qz::testing::RecordedEvents>();
  shell::ApplicationHandle app_;
};

TEST_F(RemoteEventBusTest, ReceiverGetsCodexEventUnderItsInterfaceName) {
  auto early = state_->remote_bus->subscribe();
  codex::emit_codex_session_event(app_, fe::TextDelta{"s1", "hello"});
  auto late = state_->remote_bus->subscribe();

  auto messages = drain(early);
  ASSERT_EQ(messages.size(), 1U);
  // The channel is codex-chat- followed by the session id, here s1.
  EXPECT_EQ(messages[0].channel, "codex-chat-s1");
  const auto* payload = messages[0].payload.as_object();
  ASSERT_NE(payload, nullptr);
  ASSERT_FALSE(payload->empty());
  // The type is checked by position because it must be the first member of the payload, while the
  // text is looked up by key.
  EXPECT_EQ(payload->begin()->first, "type");
  EXPECT_EQ(payload->begin()->second, json::Value("text_delta"));
  ASSERT_NE(payload->find("text"), nullptr);
  EXPECT_EQ(*payload->find("text"), json::Value("hello"));
  // A receiver sees only what was sent after it subscribed.
  EXPECT_TRUE(drain(late).empty());
}

// Two emissions give one message. The event taken by a registered queue stays in the process,
// while the one the interface could not take is still offered to remote receivers.
TEST_F(RemoteEventBusTest, ListenerTakenEventsAreNotPublishedButFailedEmissionsAre) {
  auto receiver = state_->remote_bus->subscribe();
  state_->session_event_channels.register_channel("listened", std::make_shared<SessionEventQueue>());
  codex::emit_codex_session_event(app_, fe::TextDelta{"listened", "kept in process"});
  // A session id the interface refuses as an event name: the emission fails.
  codex::emit_codex_session_event(app_, fe::TextDelta{"bad id!", "still offered"});

  auto messages = drain(receiver);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0].channel, "codex-chat-bad id!");
}

TEST_F(RemoteEventBusTest, PayloadIsBuiltOnlyForReceivers) {
  CaptureLogs logs(log::Level::kTrace);
  int built = 0;
  // Counts its calls and returns nullopt, the sign that the event could not be serialized.
  const auto failing_payload = [&built]() -> std::optional<json::Value> {
    ++built;
    return std::nullopt;
  };
  publish_remote_event(app_, "tool-approval-request", failing_payload);
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(logs.records().empty());

  // With a receiver present the same callback runs once. Its failure is logged as a warning that
  // names the channel, and no message is sent.
  auto receiver = state_->remote_bus->subscribe();
  publish_remote_event(app_, "tool-approval-request", failing_payload);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[remote-bus] failed to serialize event on tool-approval-request"));
  EXPECT_TRUE(drain(receiver).empty());
}

// The enabled flag is only stored and reported by the bus: one publish with it off and one with it
// on give two messages. swap_enabled returns the previous value, hence false when it turns the
// flag on.
TEST_F(RemoteEventBusTest, SwitchDoesNotGatePublishing) {
  EXPECT_FALSE(state_->remote_bus->is_enabled());
  auto receiver = state_->remote_bus->subscribe();
  publish_remote_event(app_, "tool-approval-dismiss", [] { return json::Value(json::Object{{"requestId", "r"}}); });
  EXPECT_FALSE(state_->remote_bus->swap_enabled(true));
  EXPECT_TRUE(state_->remote_bus->is_enabled());
  publish_remote_event(app_, "tool-approval-dismiss", [] { return json::Value(json::Object{{"requestId", "r"}}); });
  EXPECT_EQ(drain(receiver).size(), 2U);
}

// This handle has no managed AppState, so there is no bus to ask for receivers, and publishing
// must return without calling the payload callback.
TEST(RemoteEventPublishTest, NothingHappensWithoutRegisteredState) {
  shell::ApplicationHandle app;
  bool built = false;
  publish_remote_event(app, "tool-approval-request", [&built] {
    built = true;
    return json::Value();
  });
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace qz::agents
