/*
 * Checks how a session's final event is held back until orchestration has closed the session. A
 * spawned task asks the registry in the application state to terminalize the session, emits the
 * run events it returns, and then hands the held event to the session's channel or, without a live
 * reader, to the interface. If terminalization fails, the held event goes nowhere and an error is
 * logged. The harness gives the application and the fake registry the same sink, which lets tests
 * check the order. The task moves only inside io.run(), so results are read after that returns.
 */
#include "agents/events/deferred_native_terminal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace {

using log::Level;

constexpr std::string_view kSession = "7f9c2b1e-4a53-4d2e-9b61-0c8d7e5a3f10";

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Records what reaches the interface; fails the emit of chosen payloads the
// way the shell reports a failed delivery.
class RecordingSink : public shell::EventSink {
 public:
  // Throws before recording, so a failed payload leaves no trace in `events`.
  void deliver(std::string_view, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex);
    for (const auto& failing : failing_payloads) {
      if (payload == failing) throw std::runtime_error("webview is gone");
    }
    events.emplace_back(std::string(event) + " " + payload);
  }
  std::mutex mutex;
  // Matched against the whole serialized payload, so entries must be spelled exactly as the JSON
  // writer prints them, without extra spaces.
  std::vector<std::string> failing_payloads;
  std::vector<std::string> events;
};

// The orchestration side: owns the session and answers a fixed terminalization,
// noting what the interface had already seen when it was asked.
class FakeOrchestration : public OrchestrationSessionRegistry {
 public:
  bool is_native_managed(std::string_view session_id) const override { return session_id == kSession; }
  boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> terminalize_native_session(
      AppState&, NativeTerminalAttestation attestation) override {
    // Recorded before answering, so the attestation is kept even when the answer is a failure.
    received.push_back(std::move(attestation));
    // Needs `sink`, which the Harness constructor sets; it is null until then.
    events_seen_at_terminalize = sink->events.size();
    co_return answer;
  }
  std::shared_ptr<RecordingSink> sink;
  // Succeeds with no run events unless a test replaces it.
  Result<std::vector<json::Value>, std::string> answer = std::vector<json::Value>{};
  std::vector<NativeTerminalAttestation> received;
  // Starts away from zero, so a 0 in a test proves that terminalization was really asked for.
  std::size_t events_seen_at_terminalize = 99;
};

struct Harness {
  Harness() {
    app.set_event_sink(sink);
    app.create_window("main");
    orchestration->sink = sink;
    // Replaces the registry that AppState brings along, and must be done before the task runs.
    state->orchestration_sessions = orchestration;
    // The task finds the state through the application handle; without this step terminalization
    // fails.
    app.state().manage(state);
  }

  // Spawns the task as the emitter does and runs it to its end.
  void deliver() {
    // Session id and event go in twice: inside the attestation for orchestration, and on their own
    // for the delivery.
    HeldNativeTerminal held{app, NativeTerminalAttestation{std::string(kSession), terminal}, std::string(kSession),
                            fmt::format("claude-chat-{}", kSession), terminal};
    spawn_deferred_native_terminal(io.get_executor(), std::move(held));
    EXPECT_TRUE(sink->events.empty()) << "nothing may be delivered before the task runs";
    // Returns once the task has finished. The context is then stopped, so deliver() works once per
    // Harness.
    io.run();
  }

  boost::asio::io_context io;
  shell::ApplicationHandle app;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeOrchestration> orchestration = std::make_shared<FakeOrchestration>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(qz::testing::temporary_main_database());
  json::Value terminal = parsed(fmt::format(R"({{"type":"turn_complete","session_id":"{}"}})", kSession));
  // Declared after `terminal` because members are initialized in declaration order and this one
  // reads it.
  std::string held_line = fmt::format("claude-chat-{} {}", kSession, json::to_string(terminal));
};

TEST(DeferredNativeTerminalTest, RunEventsGoOutInOrderBeforeTheHeldEvent) {
  Harness h;
  h.orchestration->answer = std::vector<json::Value>{parsed(R"({"seq":1})"), parsed(R"({"seq":2})")};
  log::testing::CaptureLogs logs(Level::kWarn);
  h.deliver();
  EXPECT_EQ(h.sink->events, (std::vector<std::string>{"orchestration-run-event {\"seq\":1}",
                                                      "orchestration-run-event {\"seq\":2}", h.held_line}));
  // The interface had seen nothing when orchestration was asked, so the run events cannot have
  // gone out early.
  EXPECT_EQ(h.orchestration->events_seen_at_terminalize, 0U);
  ASSERT_EQ(h.orchestration->received.size(), 1U);
  EXPECT_EQ(h.orchestration->received[0].session_id, kSession);
  EXPECT_EQ(h.orchestration->received[0].event, h.terminal);
  EXPECT_TRUE(logs.records().empty());
}

// Where the held event ends up: a live channel takes it (and the interface
// sees nothing of it); a channel whose reader has gone is dropped and the
// interface gets it; without a channel the interface gets it.
TEST(DeferredNativeTerminalTest, HeldEventGoesToTheLiveChannelOtherwiseToTheInterface) {
  enum class Channel { kNone, kLive, kReaderGone };
  for (Channel channel : {Channel::kNone, Channel::kLive, Channel::kReaderGone}) {
    SCOPED_TRACE(static_cast<int>(channel));
    Harness h;
    h.orchestration->answer = std::vector<json::Value>{parsed(R"({"seq":1})")};
    auto queue = std::make_shared<SessionEventQueue>();
    if (channel != Channel::kNone) h.state->session_event_channels.register_channel(std::string(kSession), queue);
    // Closed after registration, so the channel is still listed when the task tries it.
    if (channel == Channel::kReaderGone) queue->close_reader();
    h.deliver();
    if (channel == Channel::kLive) {
      EXPECT_EQ(h.sink->events, (std::vector<std::string>{"orchestration-run-event {\"seq\":1}"}));
      EXPECT_EQ(queue->try_pop(), h.terminal);
    } else {
      EXPECT_EQ(h.sink->events, (std::vector<std::string>{"orchestration-run-event {\"seq\":1}", h.held_line}));
      EXPECT_FALSE(queue->try_pop().has_value());
      // For kReaderGone this shows that the failed attempt removed the channel; for kNone there
      // never was one.
      EXPECT_FALSE(h.state->session_event_channels.route_to_session_channel(kSession, h.terminal));
    }
  }
}

TEST(DeferredNativeTerminalTest, NoRunEventsDeliversTheHeldEventAtOnce) {
  Harness h;
  h.deliver();
  EXPECT_EQ(h.sink->events, (std::vector<std::string>{h.held_line}));
}

TEST(DeferredNativeTerminalTest, FailedTerminalizationDropsTheHeldEvent) {
  Harness h;
  h.orchestration->answer = fail(std::string("step attempt is not running"));
  auto queue = std::make_shared<SessionEventQueue>();
  h.state->session_event_channels.register_channel(std::string(kSession), queue);
  log::testing::CaptureLogs logs(Level::kWarn);
  h.deliver();
  EXPECT_TRUE(h.sink->events.empty());
  // A live channel is registered, so both possible destinations are shown to stay empty.
  EXPECT_FALSE(queue->try_pop().has_value());
  ASSERT_EQ(logs.records().size(), 1U);
  EXPECT_EQ(logs.records()[0].level, Level::kError);
  EXPECT_EQ(logs.records()[0].target, "quillarbor_lib::agents");
  EXPECT_EQ(logs.records()[0].message,
            fmt::format("[orchestration {}] native fatal terminalization failed: step attempt is not running", kSession));
}

TEST(DeferredNativeTerminalTest, FailedEmitsAreLoggedAndDoNotStopTheRest) {
  Harness h;
  h.orchestration->answer =
      std::vector<json::Value>{parsed(R"({"seq":1})"), parsed(R"({"seq":2})"), parsed(R"({"seq":3})")};
  // Fails the middle run event and the held one; seq 3 must still arrive after the first failure.
  h.sink->failing_payloads = {R"({"seq":2})", json::to_string(h.terminal)};
  log::testing::CaptureLogs logs(Level::kWarn);
  h.deliver();
  EXPECT_EQ(h.sink->events, (std::vector<std::string>{"orchestration-run-event {\"seq\":1}",
                                                      "orchestration-run-event {\"seq\":3}"}));
  EXPECT_EQ(logs.messages(),
            (std::vector<std::string>{
                fmt::format("[orchestration {}] deferred lifecycle event delivery failed: webview is gone", kSession),
                fmt::format("[orchestration {}] deferred terminal delivery failed: webview is gone", kSession)}));
  // The levels differ: a lost run event is a warning, a lost final event an error.
  EXPECT_TRUE(logs.contains(Level::kWarn, "deferred lifecycle event delivery failed"));
  EXPECT_TRUE(logs.contains(Level::kError, "deferred terminal delivery failed"));
}

TEST(DeferredNativeTerminalTest, WithoutApplicationStateNothingIsDelivered) {
  boost::asio::io_context io;
  // No AppState is managed here, so the task has no registry to ask.
  shell::ApplicationHandle app;
  auto sink = std::make_shared<RecordingSink>();
  app.set_event_sink(sink);
  log::testing::CaptureLogs logs(Level::kWarn);
  const json::Value event = parsed(R"({"type":"turn_complete","session_id":"s1"})");
  spawn_deferred_native_terminal(io.get_executor(),
                                 HeldNativeTerminal{app, NativeTerminalAttestation{"s1", event}, "s1", "claude-chat-s1", event});
  io.run();
  EXPECT_TRUE(sink->events.empty());
  EXPECT_TRUE(logs.contains(Level::kError, "[orchestration s1] native fatal terminalization failed: "));
}

// Until orchestration exists the application's registry owns no session and
// terminalizes to nothing, so the deferred path never holds an event back.
TEST(DeferredNativeTerminalTest, ApplicationRegistryKnowsNoManagedSessions) {
  AppState state{qz::testing::temporary_main_database()};
  ASSERT_NE(state.orchestration_sessions, nullptr);
  EXPECT_FALSE(state.orchestration_sessions->is_native_managed(kSession));
  boost::asio::io_context io;
  // Stays empty if the coroutine never completes, which keeps that apart from a failed answer.
  std::optional<Result<std::vector<json::Value>, std::string>> answer;
  boost::asio::co_spawn(io, state.orchestration_sessions->terminalize_native_session(state, {std::string(kSession), {}}),
                        [&](std::exception_ptr, Result<std::vector<json::Value>, std::string> value) {
                          answer = std::move(value);
                        });
  io.run();
  // Checks both layers before the next line dereferences them.
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_TRUE((*answer)->empty());
}

}  // namespace
}  // namespace qz::agents
