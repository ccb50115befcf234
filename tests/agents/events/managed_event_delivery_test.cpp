#include "agents/events/managed_event_delivery.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <mutex>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::agents {
namespace managed_event_delivery_test {

using log::Level;

constexpr std::string_view kSession = "2f1e0d9c-8b7a-4c6d-9e5f-4a3b2c1d0e9f";

class RecordingSink : public shell::EventSink {
 public:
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
  Result<std::optional<NativeTerminalAttestation>, std::string> attest_managed_turn_event(std::string_view,
                                                                                          const json::Value&) override {
    return attestation;
  }
  std::optional<boost::asio::any_io_executor> deferred_delivery_executor() const override { return executor; }
  boost::asio::awaitable<Result<std::vector<json::Value>, std::string>> terminalize_native_session(
      AppState&, NativeTerminalAttestation follow_up) override {
    terminalized.push_back(follow_up.session_id);
    co_return std::vector<json::Value>{json::parse(R"({"seq":4})").value()};
  }
  Result<std::optional<NativeTerminalAttestation>, std::string> attestation =
      std::optional<NativeTerminalAttestation>();
  std::optional<boost::asio::any_io_executor> executor;
  std::vector<std::string> terminalized;
};

// The turn's end waits for the terminalization only when it was published
// and something can run the delivery; every other event (one whose
// attestation failed included) goes straight to the session's channel.
TEST(ManagedEventDeliveryTest, OnlyAPublishedTurnEndIsHeldForTheTerminalization) {
  enum class Answer { kNothing, kFailure, kFollowUp, kFollowUpWithoutRuntime };
  for (Answer answer : {Answer::kNothing, Answer::kFailure, Answer::kFollowUp, Answer::kFollowUpWithoutRuntime}) {
    SCOPED_TRACE(static_cast<int>(answer));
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
    state->session_event_channels.register_channel(std::string(kSession), queue);
    const json::Value event = json::parse(R"({"type":"turn_complete"})").value();
    if (answer == Answer::kFailure) orchestration->attestation = fail(std::string("registry is gone"));
    if (answer == Answer::kFollowUp || answer == Answer::kFollowUpWithoutRuntime) {
      orchestration->attestation = std::optional(NativeTerminalAttestation{std::string(kSession), event});
    }
    if (answer == Answer::kFollowUp) orchestration->executor = io.get_executor();
    log::testing::CaptureLogs logs(Level::kWarn);

    deliver_managed_session_event(app, *state, kSession, "claude-chat-x", event);
    const bool held = answer == Answer::kFollowUp;
    EXPECT_EQ(queue->try_pop().has_value(), !held) << "delivered before the terminalization";
    io.run();
    if (held) {
      EXPECT_EQ(orchestration->terminalized, std::vector<std::string>{std::string(kSession)});
      EXPECT_EQ(sink->events, std::vector<std::string>{"orchestration-run-event {\"seq\":4}"});
      EXPECT_EQ(queue->try_pop(), event);
    } else {
      EXPECT_TRUE(orchestration->terminalized.empty());
      EXPECT_TRUE(sink->events.empty());
    }
    EXPECT_EQ(logs.contains(Level::kError, std::string("[orchestration ") + std::string(kSession) +
                                               "] native terminal attestation failed: registry is gone"),
              answer == Answer::kFailure);
  }
}

}  // namespace managed_event_delivery_test
}  // namespace qz::agents
