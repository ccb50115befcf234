#include <boost/asio/post.hpp>
#include <gmock/gmock.h>

#include <atomic>
#include <future>

#include "acp_session_fixture.hpp"
#include "agents/acp/acp_notification_pump.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using testing::AcpSessionFixture;

// Records every event, but holds the first text delta until the turn's
// watcher has read the agent's answer and has given its worker back (a task
// posted then runs on that worker only afterwards: the other one is held
// here). A watcher that closes the turn without waiting for the intake has
// emitted turn_complete by then.
class FirstDeltaHeldEvents : public qz::testing::RecordedEvents {
 public:
  FirstDeltaHeldEvents(const log::testing::CaptureLogs& logs, boost::asio::any_io_executor executor)
      : logs_(logs), executor_(std::move(executor)) {}

  void deliver(std::string_view label, std::string_view event, const std::string& payload) override {
    if (payload.find(R"("type":"text_delta")") != std::string::npos && !held_.exchange(true)) {
      EXPECT_TRUE(logs_.wait_for(log::Level::kDebug, "prompt finished: stopReason=end_turn", std::chrono::seconds(20)));
      std::promise<void> worker_free;
      auto ran = worker_free.get_future();
      boost::asio::post(executor_, [&worker_free] { worker_free.set_value(); });
      EXPECT_EQ(ran.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
    RecordedEvents::deliver(label, event, payload);
  }

 private:
  const log::testing::CaptureLogs& logs_;
  boost::asio::any_io_executor executor_;
  std::atomic<bool> held_{false};
};

class AcpTurnCloseOrderTest : public AcpSessionFixture {};

// An agent that writes its last updates and its answer to session/prompt in
// one go: the turn closes after every delta, with the whole text, once.
TEST_F(AcpTurnCloseOrderTest, CloseFollowsTheUpdatesSentBeforeTheAnswer) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  auto held = std::make_shared<FirstDeltaHeldEvents>(logs, runtime->executor());
  app.set_event_sink(held);
  qz::testing::AcpPipePeer streaming_agent([](qz::testing::AcpPipePeer& peer, const json::Value& message) {
    const json::Value* method = message.find("method");
    if (method == nullptr || *method->as_string() != "session/prompt") return;
    std::string burst;
    for (const char* chunk : {"Hel", "lo"}) {
      burst += fmt::format(
          R"({{"jsonrpc":"2.0","method":"session/update","params":{{"sessionId":"ses_o","update":{{"sessionUpdate":"agent_message_chunk","content":{{"type":"text","text":"{}"}}}}}}}})"
          "\n",
          chunk);
    }
    burst += fmt::format(R"({{"jsonrpc":"2.0","id":{},"result":{{"stopReason":"end_turn"}}}})" "\n",
                         *message.find("id")->as_i64());
    peer.send(burst);
  });
  connection = AcpConnection::start(
      runtime->executor(), streaming_agent.take_client_streams(), AcpConnectionOptions{kSession, {}},
      make_acp_notification_pump(app, runtime->executor(), AgentId::kOpenCode, kSession, state), {});
  auto session = make_session(AgentId::kOpenCode, start_sleeping_child());
  state->lock()->acp_session_id = "ses_o";

  ASSERT_TRUE(block_on(session->send_prompt("say hi")).has_value());
  ASSERT_TRUE(held->wait_for(R"("type":"turn_complete")"));
  std::vector<std::string> kinds;
  for (const auto& payload : held->payloads_of("opencode-chat-sess-acp-1")) {
    auto parsed = json::parse(payload);
    ASSERT_TRUE(parsed.has_value()) << payload;
    kinds.push_back(*parsed->find("type")->as_string());
  }
  ASSERT_THAT(kinds, ::testing::ElementsAre("text_delta", "text_delta", "text_complete", "turn_complete"));
  EXPECT_THAT(held->payloads_of("opencode-chat-sess-acp-1")[2], HasSubstr(R"("full_text":"Hello")"));
  block_on(session->shutdown());
}

}  // namespace
}  // namespace qz::agents::acp
