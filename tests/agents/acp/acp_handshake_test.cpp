/*
 * Runs the ACP handshake over a connection to a scripted agent: initialize first, then session/new
 * or, with a resume token, session/load. The tests script answers by method, run the handshake,
 * and compare the request lines sent, the outcome or error text, and the session id remembered in
 * the application state. Answers must be scripted before the run, since it blocks until the
 * handshake ends. One test also passes the outcome on to the start state, which turns it into
 * events and session state.
 */
#include "agents/acp/acp_handshake.hpp"

#include <gmock/gmock.h>

#include "acp_session_fixture.hpp"
#include "agents/acp/acp_start_state.hpp"
#include "core/json/parse.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::HasSubstr;
using testing::AcpSessionFixture;

// The current model is g-1 with effort "medium" and 131072 context tokens; these values come back
// in the session_init event and the session state.
constexpr const char* kInitialize =
    R"({"protocolVersion":1,"agentCapabilities":{"loadSession":true},"_meta":{"modelState":{"currentModelId":"g-1","availableModels":[{"modelId":"g-1","_meta":{"reasoningEffort":"medium","totalContextTokens":131072}}]}}})";

class AcpHandshakeTest : public AcpSessionFixture {
 protected:
  AcpHandshakeRequest request(AgentId agent = AgentId::kOpenCode) {
    AcpHandshakeRequest r;
    r.agent = agent;
    r.session_id = kSession;
    r.agent_binary = "/usr/bin/opencode";
    r.cwd = "/work/p";
    r.limit = std::chrono::seconds(30);  // the peer answers; only a hang waits it out
    return r;
  }
  // Returns "ok" or the error's display text. A failed run leaves outcome as the last successful
  // one set it.
  std::string run(AcpHandshakeRequest r) {
    auto done = block_on(run_acp_handshake(app, connection, std::move(r)));
    if (!done) return done.error().display();
    outcome = std::move(*done);
    return "ok";
  }
  // Copies the id out while the lock is still held, so the result does not refer into the shared
  // map.
  std::optional<std::string> remembered() {
    auto ids = app_state->cli_session_ids.lock();
    auto found = ids->find(kSession);
    return found == ids->end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  AcpHandshakeOutcome outcome;
};

// initialize is id 0 with the client's capabilities in key order; a Grok
// session/new carries the servers and its rules; the session id is
// remembered; the start state announces the model and writes the state.
TEST_F(AcpHandshakeTest, NewGrokSession) {
  agent.reply("initialize", kInitialize);
  agent.reply("session/new", R"({"sessionId":"ses_new","configOptions":[{"id":"mode","currentValue":"build","options":[{"value":"build"},{"value":"plan","name":"Plan"}]}]})");
  auto r = request(AgentId::kGrok);
  // The handshake reports the server of this name back in outcome.internal_mcp_server, and the
  // start state stores it as project_context_mcp.
  r.internal_mcp_servers = {{"quillarbor_project_context", "http://127.0.0.1:9/mcp/cap-secret"}};
  r.instructions_meta_key = "rules";
  r.instructions = "be brief";
  ASSERT_EQ(run(r), "ok");
  const auto lines = peer.lines();
  EXPECT_EQ(lines.at(0),
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"quillarbor","title":"Quillarbor","version":"1.35.0"}}})");
  EXPECT_EQ(lines.at(1),
            R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/work/p","mcpServers":[{"type":"http","name":"quillarbor_project_context","url":"http://127.0.0.1:9/mcp/cap-secret","headers":[]}],"_meta":{"rules":"be brief"}}})");
  EXPECT_EQ(outcome.acp_session_id, "ses_new");
  EXPECT_EQ(remembered(), "ses_new");
  ASSERT_TRUE(outcome.internal_mcp_server.has_value());

  // The planned model and effort differ from what the agent reported. The event below says g-1 and
  // medium, so the agent's report wins over the plan.
  apply_acp_start_state(app, AgentId::kGrok, kSession, outcome, AcpPlannedModel{"planned", "low"}, state);
  EXPECT_THAT(events->payloads_of("grok-chat-sess-acp-1"),
              ::testing::ElementsAre(
                  R"({"type":"session_init","agent_id":"grok","session_id":"sess-acp-1","model":"g-1","thinking_effort":"medium"})",
                  R"({"type":"cli_session_id","agent_id":"grok","session_id":"sess-acp-1","cli_session_id":"ses_new"})"));
  auto s = state->lock();
  EXPECT_EQ(s->known_context_window, 131072U);
  EXPECT_TRUE(s->modes_from_config_option);
  EXPECT_EQ(s->current_mode_id, "build");
  // The agent gave g-1 no name, so its id serves as the display name; it is the default because
  // currentModelId names it.
  EXPECT_EQ(json::to_string(s->models), R"([{"value":"g-1","displayName":"g-1","description":"","isDefault":true}])");
  EXPECT_EQ(s->project_context_mcp->name, "quillarbor_project_context");
}

// An agent error reply while the project-context server is offered gets one
// retry without it (and without a recorded server); blank instructions send
// no _meta; http=false sends no servers.
TEST_F(AcpHandshakeTest, RetryWithoutProjectContext) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  agent.reply("initialize", R"({"agentCapabilities":{}})");
  // The "error:" prefix scripts an error reply. It answers both attempts, so the retry fails as
  // well and the handshake ends in an error.
  agent.reply("session/new", R"(error:{"code":-32602,"message":"bad mcp"})");
  auto r = request(AgentId::kGrok);
  // With two servers the test can tell that the retry drops only the project-context one.
  r.internal_mcp_servers = {{"other", "http://127.0.0.1:9/o"}, {"quillarbor_project_context", "http://127.0.0.1:9/c"}};
  r.instructions_meta_key = "rules";
  r.instructions = "  \n ";
  EXPECT_EQ(run(r), "Protocol error: session/new failed: rpc error -32602: bad mcp");
  const auto sent = lines_with("session/new");
  ASSERT_EQ(sent.size(), 2U);
  // The expected text closes params right after mcpServers, which also shows that no _meta was
  // sent for the blank instructions.
  EXPECT_THAT(sent[1], HasSubstr(R"("mcpServers":[{"type":"http","name":"other","url":"http://127.0.0.1:9/o","headers":[]}]})"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[acp] session/new was rejected (rpc error -32602: bad mcp) — retrying without"));
  EXPECT_EQ(remembered(), std::nullopt);
}

// A time-out is not retried; http=false withholds the servers.
TEST_F(AcpHandshakeTest, TimeOutIsNotRetried) {
  agent.reply("initialize", R"({"agentCapabilities":{"mcpCapabilities":{"http":false}}})");
  auto r = request();
  // session/new has no scripted answer here, so the run waits out this whole limit.
  r.limit = std::chrono::milliseconds(300);
  r.internal_mcp_servers = {{"quillarbor_project_context", "http://127.0.0.1:9/c"}};
  EXPECT_EQ(run(r), "Protocol error: session/new failed: session/new timed out after 300ms");
  const auto sent = lines_with("session/new");
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_THAT(sent[0], HasSubstr(R"("mcpServers":[]})"));
}

// Resuming: the token is checked before any session request, loadSession must
// be the boolean true, the answer's id must match (absent: the token).
TEST_F(AcpHandshakeTest, Resume) {
  struct Case {
    const char* capabilities;
    const char* token;
    const char* answer;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"loadSession":true})", "ses_1 ", "{}", "Protocol error: resume token carried an invalid ACP session id"},
      {R"({"loadSession":"true"})", "ses_1", "{}",
       "Capability not supported by Grok: session/load (agent did not advertise loadSession)"},
      {R"({})", "ses_1", "{}", "Capability not supported by Grok: session/load (agent did not advertise loadSession)"},
      {R"({"loadSession":true})", "ses_1", R"({"sessionId":"ses_2"})",
       "Protocol error: session/load returned a different sessionId than requested"},
      {R"({"loadSession":true})", "ses_1", R"({"sessionId":5})", "Protocol error: session/load returned a non-string sessionId"},
      {R"({"loadSession":true})", "ses_1", "[]", "Protocol error: session/load returned an invalid non-object response"},
      {R"({"loadSession":true})", "ses_1", "{}", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Scripted anew for every case, replacing the previous answer.
    agent.reply("initialize", fmt::format(R"({{"agentCapabilities":{}}})", c.capabilities));
    agent.reply("session/load", c.answer);
    // The agent keeps the requests of earlier cases, so only the difference counts.
    const auto loads_before = agent.ids_of("session/load").size();
    auto r = request(AgentId::kGrok);
    r.resume_token = c.token;
    EXPECT_EQ(run(r), c.expected);
    // Read off the expected text: "session/load returned" can only follow an answer, while the
    // missing-capability refusal says "session/load (" and the bad-token one names no method.
    const bool reached_load = c.expected.find("session/load returned") != std::string::npos || c.expected == "ok";
    EXPECT_EQ(agent.ids_of("session/load").size(), loads_before + (reached_load ? 1 : 0));
  }
  // Holds because the accepted case comes last and its answer {} has no sessionId, so the token
  // becomes the session id.
  EXPECT_EQ(outcome.acp_session_id, "ses_1");
  EXPECT_THAT(lines_with("session/load").back(), HasSubstr(R"("params":{"sessionId":"ses_1","cwd":"/work/p","mcpServers":[]})"));
}

// A managed OpenCode session whose served model differs fails after the
// session opened, and nothing is remembered; an auth failure gets the hint.
TEST_F(AcpHandshakeTest, ManagedAttestationAndAuth) {
  // A managed session needs both the version and the capabilities object here, or it would be
  // refused for them and not for its model.
  agent.reply("initialize", R"({"protocolVersion":1,"agentCapabilities":{}})");
  agent.reply("session/new",
              R"({"sessionId":"ses_m","configOptions":[{"id":"mode","currentValue":"quillarbor-managed","options":[{"value":"quillarbor-managed"}]},{"id":"model","currentValue":"p/m2"}]})");
  auto r = request();
  r.managed = true;
  r.planned_model = "p/m";
  EXPECT_EQ(run(r), "Protocol error: managed OpenCode activated model `p/m2` instead of `p/m`");
  // The agent did answer with the id ses_m, but the failed attestation keeps it from being stored.
  EXPECT_EQ(remembered(), std::nullopt);

  agent.reply("session/new", R"(error:{"code":-32000,"message":"Authentication required"})");
  // This request is not managed, and the initialize answer scripted above is still in force.
  EXPECT_EQ(run(request()),
            "Auth required: OpenCode needs a signed-in provider: run `opencode auth login` in a terminal, then retry. "
            "(rpc error -32000: Authentication required)");
  agent.reply("initialize", R"(error:{"code":-1,"message":"boom"})");
  EXPECT_EQ(run(request()), "Protocol error: initialize failed: rpc error -1: boom");
}

}  // namespace
}  // namespace qz::agents::acp
