/*
 * Checks which way an event of a managed session takes: to the session's live channel, to the
 * interface, or held back until the session has been terminalized. Each test builds a fresh
 * application and state, with fakes for the sink, the orchestration registry and the tap, then
 * sends one event and looks at where it arrived. The first test calls the delivery function
 * directly and runs the io context by hand, so it can look both before and after the deferred
 * work. The second goes through the emit function of each agent family and compares a session with
 * a channel to one without.
 */
#include "agents/events/managed_event_delivery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "agents/acp/acp_events.hpp"
#include "agents/app_state.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/events/emit_path.hpp"
#include "agents/events/normalized_event.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace managed_event_delivery_test {

using log::Level;

// The fake registry treats just this id as managed, so events must carry it to take the managed
// way.
constexpr std::string_view kSession = "2f1e0d9c-8b7a-4c6d-9e5f-4a3b2c1d0e9f";

class RecordingSink : public shell::EventSink {
 public:
  // Drops its first argument and stores name and payload as one string with a space between, the
  // form both tests take apart or compare.
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  std::vector<std::string> events;
};

// Answers a fixed attestation and records what it was asked to terminalize.
class FakeOrchestration : public OrchestrationSessionRegistry {
 public:
  [[nodiscard]] bool is_native_managed(std::string_view session_id) const override { return session_id == kSession; }
  // Gives the preset answer for any session and event, so a test picks the branch by setting the
  // field before it delivers.
  Result<std::optional<NativeTerminalAttestation>, std::string> attest_managed_turn_event(std::string_view,
                                                                                          const json::Value&) override {
    return attestation;
  }
  // An empty executor means nothing can run a deferred delivery, so even an attested end must not
  // be held.
  std::optional<boost::asio::any_io_executor> deferred_delivery_executor() const override { return executor; }
  // The id is recorded only when the coroutine body runs, so a filled list proves the deferred
  // work was really executed. The single returned value is what later shows up as the run event
  // with seq 4.
  boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> terminalize_native_session(
      AppState&, NativeTerminalAttestation follow_up) override {
    terminalized.push_back(follow_up.session_id);
    co_return std::vector<json::Value>{json::parse(R"({"seq":4})").value()};
  }
  // The default is a success with nothing in it, which is distinct from a failure: no
  // terminalization is due.
  Result<std::optional<NativeTerminalAttestation>, std::string> attestation =
      std::optional<NativeTerminalAttestation>();
  std::optional<boost::asio::any_io_executor> executor;
  std::vector<std::string> terminalized;
};

// The turn's end waits for the terminalization only when it was published
// and something can run the delivery; every other event (one whose
// attestation failed included) goes straight to the session's channel, and
// is left to the caller (false) when no live channel takes it.
TEST(ManagedEventDeliveryTest, OnlyAPublishedTurnEndIsHeldForTheTerminalization) {
  enum class Answer { kNothing, kFailure, kFollowUp, kFollowUpWithoutRuntime };
  // kReaderGone means a channel is registered but its reader has closed, which must count as not
  // live.
  enum class Channel { kLive, kNone, kReaderGone };
  struct Case {
    Answer answer;
    Channel channel;
  };
  for (const Case c : {Case{Answer::kNothing, Channel::kLive}, Case{Answer::kFailure, Channel::kLive},
                       Case{Answer::kFollowUp, Channel::kLive}, Case{Answer::kFollowUpWithoutRuntime, Channel::kLive},
                       Case{Answer::kNothing, Channel::kNone}, Case{Answer::kFailure, Channel::kNone},
                       Case{Answer::kFollowUpWithoutRuntime, Channel::kReaderGone},
                       Case{Answer::kFollowUp, Channel::kNone}}) {
    const Answer answer = c.answer;
    // The tens digit is the answer and the ones digit the channel: 21 is kFollowUp with kNone.
    SCOPED_TRACE(static_cast<int>(answer) * 10 + static_cast<int>(c.channel));
    // Declared first so that it is destroyed last, since the executor stored in the fake refers to
    // it.
    boost::asio::io_context io;
    shell::ApplicationHandle app;
    auto sink = std::make_shared<RecordingSink>();
    app.set_event_sink(sink);
    app.create_window("main");
    auto state = std::make_shared<AppState>(qz::testing::temporary_main_database());
    auto orchestration = std::make_shared<FakeOrchestration>();
    state->orchestration_sessions = orchestration;
    app.state().manage(state);
    auto queue = std::make_shared<SessionEventQueue>();
    if (c.channel != Channel::kNone) state->session_event_channels.register_channel(std::string(kSession), queue);
    if (c.channel == Channel::kReaderGone) queue->close_reader();
    const json::Value event = json::parse(R"({"type":"turn_complete"})").value();
    if (answer == Answer::kFailure) orchestration->attestation = fail(std::string("registry is gone"));
    if (answer == Answer::kFollowUp || answer == Answer::kFollowUpWithoutRuntime) {
      orchestration->attestation = std::optional(NativeTerminalAttestation{std::string(kSession), event});
    }
    if (answer == Answer::kFollowUp) orchestration->executor = io.get_executor();
    log::testing::CaptureLogs logs(Level::kWarn);

    // A held event counts as taken even without a channel, because the deferred work will deliver
    // it. With kFollowUp and kNone the result is true although nothing is live.
    const bool taken = deliver_managed_session_event(app, *state, kSession, "claude-chat-x", event);
    const bool held = answer == Answer::kFollowUp;
    const bool live = c.channel == Channel::kLive;
    EXPECT_EQ(taken, held || live);
    // Must be checked before io.run(), as afterwards a held event is in the queue too. The pop
    // also empties the queue for the undeferred cases.
    EXPECT_EQ(queue->try_pop().has_value(), !held && live) << "delivered before the terminalization";
    io.run();
    if (held) {
      EXPECT_EQ(orchestration->terminalized, std::vector<std::string>{std::string(kSession)});
      // Without a channel the held end goes to the interface after the run events.
      std::vector<std::string> shown{"orchestration-run-event {\"seq\":4}"};
      if (!live) shown.emplace_back("claude-chat-x " + json::to_string(event));
      // Compares the whole list, so order counts: the run event first, then the turn's end, and
      // the latter only when no channel took it.
      EXPECT_EQ(sink->events, shown);
      if (live) EXPECT_EQ(queue->try_pop(), event);
    } else {
      EXPECT_TRUE(orchestration->terminalized.empty());
      EXPECT_TRUE(sink->events.empty());
    }
    // Works both ways: the error must be logged for a failed attestation and must be absent for
    // the other answers.
    EXPECT_EQ(logs.contains(Level::kError, std::string("[orchestration ") + std::string(kSession) +
                                               "] native terminal attestation failed: registry is gone"),
              answer == Answer::kFailure);
  }
}

class CountingTap : public AgentEventTap {
 public:
  void observe(const NormalizedEvent&) override { ++seen; }
  int seen = 0;
};

// Every agent family's events of a managed session take the same way: the
// owner's live channel takes them in place of everyone else; without one they
// reach the interface under their own name, the tap and the remote bus, as a
// watched step's output must.
TEST(ManagedEventDeliveryTest, EveryFamilysManagedEventReachesTheInterfaceUnlessItsChannelTakesIt) {
  const std::string session(kSession);
  const frontend_event::TextDelta delta{session, "step output"};
  struct Family {
    std::string event_name;
    std::function<void(const shell::ApplicationHandle&)> emit;
  };
  // Each family emits through its own function, while the expected name is written out here by
  // hand, so a wrong prefix in any of them fails.
  const std::vector<Family> families{
      {"claude-chat-" + session,
       [&](const shell::ApplicationHandle& app) { EventEmitter(app).emit("claude-chat-" + session, delta, "delta"); }},
      {"codex-chat-" + session, [&](const shell::ApplicationHandle& app) { codex::emit_codex_session_event(app, delta); }},
      {"opencode-chat-" + session,
       [&](const shell::ApplicationHandle& app) { acp::emit_event_for(app, AgentId::kOpenCode, delta); }},
  };
  for (const Family& family : families) {
    for (const bool listened : {false, true}) {
      SCOPED_TRACE(family.event_name + (listened ? " listened" : ""));
      shell::ApplicationHandle app;
      auto sink = std::make_shared<RecordingSink>();
      app.set_event_sink(sink);
      app.create_window("main");
      auto state = std::make_shared<AppState>(qz::testing::temporary_main_database());
      // The default fake attests nothing and has no executor, so no event is held and the result
      // can be read right after the emit.
      state->orchestration_sessions = std::make_shared<FakeOrchestration>();
      state->remote_bus = std::make_shared<RemoteEventBus>();
      auto tap = std::make_shared<CountingTap>();
      state->agent_event_tap = tap;
      app.state().manage(state);
      auto queue = std::make_shared<SessionEventQueue>();
      if (listened) state->session_event_channels.register_channel(session, queue);
      // Subscribed before the emit, so the receiver is in place when the event is published.
      auto remote = state->remote_bus->subscribe();

      family.emit(app);

      auto taken = queue->try_pop();
      EXPECT_EQ(taken.has_value(), listened);
      if (taken) EXPECT_EQ(*taken->find("text"), json::Value("step output"));
      std::vector<std::string> shown;
      // Cuts at the first space to keep just the event name; this works because the names contain
      // none.
      for (const std::string& event : sink->events) shown.push_back(event.substr(0, event.find(' ')));
      EXPECT_EQ(shown, listened ? std::vector<std::string>{} : std::vector<std::string>{family.event_name});
      // The expectation above doesn't stop the test, so the list is checked again before front(),
      // which is undefined on an empty vector.
      if (!listened && !sink->events.empty()) {
        EXPECT_NE(sink->events.front().find(R"("text":"step output")"), std::string::npos);
      }
      EXPECT_EQ(tap->seen, listened ? 0 : 1);
      auto published = remote.try_recv();
      // Null when try_recv gave something other than a message, which is the expected outcome when
      // the channel took the event.
      const auto* message = std::get_if<RemoteBusMessage>(&published);
      EXPECT_EQ(message != nullptr, !listened);
      if (message != nullptr) EXPECT_EQ(message->channel, family.event_name);
    }
  }
}

}  // namespace managed_event_delivery_test
}  // namespace qz::agents
