#include "agents/events/session_event_channels.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/json/parse.hpp"

namespace qz::agents {
namespace {

class EmittedEvents : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// A channel whose reader has gone must not swallow the event: the channel is
// dropped and the event reaches the interface.
TEST(SessionEventChannelsTest, RoutesToLiveChannelsAndEmitsOtherwise) {
  shell::ApplicationHandle app;
  auto sink = std::make_shared<EmittedEvents>();
  app.set_event_sink(sink);
  app.create_window("main");
  SessionEventChannels channels;
  auto queue = std::make_shared<SessionEventQueue>();
  channels.register_channel("s1", queue);
  const auto delta = json::parse(R"({"type":"text_delta","session_id":"s1","text":"hi"})").value();
  EXPECT_TRUE(emit_session_event(app, channels, "claude-chat-s1", delta));
  EXPECT_EQ(queue->try_pop(), delta);
  EXPECT_FALSE(emit_session_event(app, channels, "claude-chat-s2",
                                  json::parse(R"({"type":"x","sessionId":"s2"})").value()));
  queue->close_reader();
  EXPECT_FALSE(emit_session_event(app, channels, "claude-chat-s1", delta));
  EXPECT_FALSE(channels.route_to_session_channel("s1", delta));  // the registration is gone
}

}  // namespace
}  // namespace qz::agents
