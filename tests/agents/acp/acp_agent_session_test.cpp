#include "agents/acp/acp_agent_session.hpp"

#include <gmock/gmock.h>

#include "acp_session_fixture.hpp"
#include "agents/acp/opencode_models.hpp"
#include "core/json/parse.hpp"
#include <csignal>
#include "support/result_matchers.hpp"
#include "fakes/fake_cli_script.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using qz::testing::IsOk;
using testing::AcpSessionFixture;

class AcpAgentSessionTest : public AcpSessionFixture {
 protected:
  template <class T>
  std::string outcome(boost::asio::awaitable<Result<T, AgentError>> task) {
    auto result = block_on(std::move(task));
    return result.has_value() ? "ok" : result.error().display();
  }
};

// A bridge that records the cancels and answers decisions with true.
class CountingBridge final : public AcpPermissionHandler {
 public:
  boost::asio::awaitable<void> handle_permission_request(rpc::RpcRequestId, json::Value) override { co_return; }
  void cancel_pending_permissions() override { ++cancels; }
  boost::asio::awaitable<Result<bool, AgentError>> deliver_approval_decision(std::string id, bool approved) override {
    delivered.push_back(id + (approved ? " yes" : " no"));
    co_return true;
  }
  int cancels = 0;
  std::vector<std::string> delivered;
};

// What ACP does not offer is refused at once, naming the agent.
TEST_F(AcpAgentSessionTest, RefusedOperations) {
  auto session = make_session(AgentId::kGrok, start_sleeping_child());
  EXPECT_EQ(outcome(session->send_tool_result("x", false)),
            "Capability not supported by Grok: send_tool_result (ACP approvals ride respond_to_approval)");
  EXPECT_EQ(outcome(session->send_control_request(control_request::Interrupt{})),
            "Capability not supported by Grok: send_control_request (ACP has no Claude-style control channel)");
  EXPECT_EQ(outcome(session->send_control_request_with_id(control_request::Initialize{}, "r1")),
            "Capability not supported by Grok: send_control_request (ACP has no Claude-style control channel)");
  EXPECT_EQ(outcome(session->set_effort("high")),
            "Capability not supported by Grok: set_effort (default impl \xE2\x80\x94 Claude --effort is spawn-time only)");
  EXPECT_EQ(outcome(session->codex_rpc("x", json::Value())),
            "Capability not supported by Grok: codex_rpc (default impl \xE2\x80\x94 Codex only)");
  EXPECT_EQ(outcome(session->reset_thread()), "Capability not supported by Grok: reset_thread (default impl \xE2\x80\x94 Codex only)");
  auto opencode = make_session(AgentId::kOpenCode, start_sleeping_child());
  EXPECT_EQ(outcome(opencode->set_model("m")),
            "Capability not supported by OpenCode: set_model (this ACP agent does not serve session/set_model)");
  EXPECT_TRUE(lines_with("session/set_model").empty());
  EXPECT_TRUE(session->is_running());
  EXPECT_EQ(session->process_generation(), "pid 1");
  block_on(session->shutdown());
  block_on(opencode->shutdown());
  EXPECT_FALSE(session->is_running());
}

// Grok's model change: the served model is "/_meta/model/Ok", else the
// requested one; a refused change is a protocol error and changes nothing.
TEST_F(AcpAgentSessionTest, GrokSetModel) {
  auto session = make_session(AgentId::kGrok, start_sleeping_child());
  state->lock()->acp_session_id = "ses_g";
  state->lock()->reasoning_effort = "high";
  agent.reply("session/set_model", "{}");
  EXPECT_EQ(outcome(session->set_model("m1")), "ok");
  EXPECT_EQ(state->lock()->current_model, "m1");
  agent.reply("session/set_model", R"({"_meta":{"model":{"Ok":"m2"}}})");
  EXPECT_EQ(outcome(session->set_model("m1")), "ok");
  EXPECT_EQ(state->lock()->current_model, "m2");
  EXPECT_TRUE(events->wait_for(R"(grok-chat-sess-acp-1 {"type":"session_init","agent_id":"grok","session_id":"sess-acp-1","model":"m2","thinking_effort":"high"})"));
  agent.reply("session/set_model", R"(error:{"code":-32602,"message":"unknown model"})");
  EXPECT_EQ(outcome(session->set_model("m9")), "Protocol error: session/set_model failed: rpc error -32602: unknown model");
  EXPECT_EQ(state->lock()->current_model, "m2");
  EXPECT_THAT(lines_with("session/set_model").front(), HasSubstr(R"("params":{"sessionId":"ses_g","modelId":"m1"})"));
  block_on(session->shutdown());
}

// The capability announcement comes from the state as it is; an empty ACP
// session id sends no cli_session_id.
TEST_F(AcpAgentSessionTest, InitializeCapabilities) {
  // OpenCode's models are the list `opencode models` printed last.
  qz::testing::ScopedTempDir dir;
  const auto cli = qz::testing::write_script(dir.path() / "opencode", "echo a/one\necho b/two\n");
  ASSERT_TRUE(run_opencode_models({cli, true, {}, {}}).has_value());
  auto session = make_session(AgentId::kOpenCode, start_sleeping_child());
  {
    auto s = state->lock();
    s->agent_capabilities = *json::parse(R"({"promptCapabilities":{"image":true}})");
    s->modes = *json::parse(R"({"currentModeId":"build","availableModes":[{"id":"build","name":"Build"}]})");
    s->models = *json::parse(R"([{"value":"ignored"}])");
    s->current_model = "p/m";
  }
  EXPECT_EQ(outcome(session->initialize_capabilities()), "ok");
  EXPECT_THAT(events->payloads_of("opencode-chat-sess-acp-1"),
              ::testing::ElementsAre(
                  R"({"type":"capabilities_discovered","agent_id":"opencode","session_id":"sess-acp-1","models":[{"value":"a/one","displayName":"a/one","description":""},{"value":"b/two","displayName":"b/two","description":""}],"commands":[],"agents":[],"account":{},"output_styles":[],"acp":{"promptCapabilities":{"image":true},"loadSession":null,"modes":{"currentModeId":"build","availableModes":[{"id":"build","name":"Build"}]}}})",
                  R"({"type":"session_init","agent_id":"opencode","session_id":"sess-acp-1","model":"p/m"})"));
  block_on(session->shutdown());
}

// Prompts: the first runs (session/prompt), later ones queue in order, one
// with a deadline is refused behind a running turn; interrupt cancels the
// pending permissions, drops the queue, keeps the turn and sends one
// session/cancel; the agent's answer ends the turn with turn_complete.
TEST_F(AcpAgentSessionTest, PromptsQueueAndInterrupt) {
  auto bridge = std::make_shared<CountingBridge>();
  auto session = make_session(AgentId::kOpenCode, start_sleeping_child(), bridge);
  state->lock()->acp_session_id = "ses_o";
  EXPECT_EQ(outcome(session->send_prompt("first")), "ok");
  EXPECT_EQ(outcome(session->send_prompt("second")), "ok");
  EXPECT_EQ(outcome(session->send_prompt("third")), "ok");
  EXPECT_EQ(outcome(session->send_prompt_before_deadline("urgent", 4'000'000'000'000)),
            "Send failed: a deadline-bounded ACP dispatch cannot queue behind the turn already in flight");
  EXPECT_THAT(state->lock()->queued_prompts, ::testing::ElementsAre("second", "third"));
  ASSERT_TRUE(peer.wait_for_lines(1));
  EXPECT_EQ(peer.lines()[0],
            R"({"jsonrpc":"2.0","id":0,"method":"session/prompt","params":{"sessionId":"ses_o","prompt":[{"type":"text","text":"first"}]}})");

  EXPECT_EQ(outcome(session->interrupt()), "ok");
  EXPECT_EQ(bridge->cancels, 1);
  EXPECT_TRUE(state->lock()->queued_prompts.empty());
  EXPECT_TRUE(state->lock()->turn_in_flight);
  ASSERT_TRUE(peer.wait_for_lines(2));
  EXPECT_EQ(peer.lines()[1], R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"ses_o"}})");

  peer.send(R"({"jsonrpc":"2.0","id":0,"result":{"stopReason":"cancelled"}})" "\n");
  EXPECT_TRUE(events->wait_for(R"("type":"turn_complete")"));
  EXPECT_THAT(events->payloads_of("opencode-chat-sess-acp-1").back(), HasSubstr(R"("stop_reason":"cancelled")"));
  EXPECT_FALSE(state->lock()->turn_in_flight);

  auto approved = block_on(session->respond_to_approval("appr-1", true, std::nullopt));
  ASSERT_TRUE(approved.has_value() && *approved);
  EXPECT_THAT(bridge->delivered, ::testing::ElementsAre("appr-1 yes"));

  connection->stdin_closer().close();
  EXPECT_EQ(outcome(session->interrupt()), "Send failed: session/cancel: transport closed before send");
  block_on(session->shutdown());
}

// Queued prompts run one after the other as each turn ends, each turn closes
// with its text and one turn_complete carrying the usage; a failed turn
// discards the backlog, cancels the pending permissions and reports the error.
TEST_F(AcpAgentSessionTest, QueuedPromptsRunInOrderAndAFailureDropsTheBacklog) {
  auto bridge = std::make_shared<CountingBridge>();
  auto session = make_session(AgentId::kOpenCode, start_sleeping_child(), bridge);
  state->lock()->acp_session_id = "ses_o";
  for (const char* prompt : {"first", "second", "third"}) EXPECT_EQ(outcome(session->send_prompt(prompt)), "ok");
  ASSERT_TRUE(peer.wait_for_lines(1));

  state->lock()->turn->lock()->message_text = "Hello";
  peer.send(R"({"jsonrpc":"2.0","id":0,"result":{"stopReason":"end_turn","usage":{"inputTokens":7,"outputTokens":2.5}}})" "\n");
  ASSERT_TRUE(peer.wait_for_lines(2));
  EXPECT_THAT(peer.lines()[1], HasSubstr(R"("id":1,"method":"session/prompt")"));
  EXPECT_THAT(peer.lines()[1], HasSubstr(R"("text":"second")"));
  EXPECT_TRUE(state->lock()->turn_in_flight);
  EXPECT_THAT(state->lock()->queued_prompts, ::testing::ElementsAre("third"));
  const auto chat = events->payloads_of("opencode-chat-sess-acp-1");
  ASSERT_GE(chat.size(), 2u);
  EXPECT_THAT(chat[0], HasSubstr(R"("full_text":"Hello")"));
  EXPECT_THAT(chat[1], HasSubstr(R"("type":"turn_complete")"));
  EXPECT_THAT(chat[1], HasSubstr(R"("input_tokens":7)"));
  EXPECT_THAT(chat[1], ::testing::Not(HasSubstr("output_tokens\":2")));

  ASSERT_TRUE(events->wait_for(R"("type":"turn_complete")"));
  EXPECT_EQ(outcome(session->send_prompt("fourth")), "ok");
  peer.send(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Insufficient_Quota reached"}})" "\n");
  ASSERT_TRUE(events->wait_for(R"("type":"process_error")"));
  ASSERT_TRUE(events->wait_for(R"("stop_reason":"error")"));
  EXPECT_EQ(bridge->cancels, 1);
  EXPECT_FALSE(state->lock()->turn_in_flight);
  EXPECT_TRUE(state->lock()->queued_prompts.empty());
  EXPECT_EQ(peer.lines().size(), 2u);
  EXPECT_EQ(events->count(R"(session/prompt failed: rpc error -32000: Insufficient_Quota reached)"), 2u);
  EXPECT_EQ(events->count(R"("reason":"usage_limit")"), 1u);

  // Nothing is written once the writer has ended: the turn closes at once.
  connection->stdin_closer().close();
  EXPECT_EQ(outcome(session->send_prompt("fifth")),
            "Send failed: session/prompt enqueue failed: transport closed before send");
  EXPECT_FALSE(state->lock()->turn_in_flight);
  EXPECT_EQ(events->count("session/prompt was not enqueued: transport closed before send"), 1u);
  block_on(session->shutdown());
}

// An agent that ends its turn "cancelled" on its own (no interrupt of ours)
// drops the backlog and leaves the session idle; its pending permissions are
// left alone: they are cancelled only when a turn fails, never after an answer.
TEST_F(AcpAgentSessionTest, AnAgentCancelledTurnDropsTheBacklogOnly) {
  auto bridge = std::make_shared<CountingBridge>();
  auto session = make_session(AgentId::kOpenCode, start_sleeping_child(), bridge);
  state->lock()->acp_session_id = "ses_o";
  for (const char* prompt : {"first", "second", "third"}) EXPECT_EQ(outcome(session->send_prompt(prompt)), "ok");
  ASSERT_TRUE(peer.wait_for_lines(1));
  peer.send(R"({"jsonrpc":"2.0","id":0,"result":{"stopReason":"cancelled"}})" "\n");
  ASSERT_TRUE(events->wait_for(R"("stop_reason":"cancelled")"));
  EXPECT_FALSE(state->lock()->turn_in_flight);
  EXPECT_TRUE(state->lock()->queued_prompts.empty());
  EXPECT_EQ(bridge->cancels, 0);
  EXPECT_EQ(peer.lines().size(), 1u);
  block_on(session->shutdown());
}

// Teardown of an idle session sends no session/cancel; during a turn the agent
// never ends it waits, then ends the process; either way no process is left
// and a prompt afterwards finds the agent gone.
TEST_F(AcpAgentSessionTest, TeardownIdleAndDuringATurn) {
  auto idle = make_session(AgentId::kOpenCode, start_sleeping_child());
  auto ended = block_on(*idle->prepare_abort_safe_shutdown());
  ASSERT_THAT(ended, IsOk());
  EXPECT_TRUE(lines_with("session/cancel").empty());
  EXPECT_EQ(outcome(idle->send_prompt("late")), "Send failed: opencode acp process is not running");

  auto process = start_sleeping_child();
  const auto pid = process.registration->child.pid;
  auto busy = make_session(AgentId::kOpenCode, process);
  state->lock()->acp_session_id = "ses_b";
  EXPECT_EQ(outcome(busy->send_prompt("long")), "ok");
  const auto started = std::chrono::steady_clock::now();
  block_on(busy->shutdown());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(lines_with("session/cancel").size(), 1U);
  EXPECT_FALSE(busy->is_running());
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0);
}

}  // namespace
}  // namespace qz::agents::acp
