/*
 * Feeds literal JSON and hand-built errors to the checks used by the ACP handshake, without a
 * connection or a peer. The attestations return an optional refusal text, so the tables write
 * acceptance as an empty string; the session id check returns the id itself or an error. The tests
 * share no state.
 */
#include "agents/acp/acp_handshake_checks.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::acp {
namespace {

// Dereferences the parse result directly, so the text must be valid JSON.
json::Value check_json(std::string_view text) { return *json::parse(text); }

// The managed initialize attestation: the integer 1 and an object.
TEST(AcpHandshakeChecksTest, ManagedInitialize) {
  const std::string version = "managed OpenCode initialize did not attest the required ACP protocol version 1";
  const std::string caps = "managed OpenCode initialize omitted its negotiated agent capabilities";
  struct Case {
    const char* result;
    std::string refusal;
  };
  // 1.0 and the string "1" are refused like a missing version: the check wants an integer in the
  // JSON, not something that converts to 1.
  const Case cases[] = {{R"({"protocolVersion":1,"agentCapabilities":{}})", ""},
                        {R"({"protocolVersion":1.0,"agentCapabilities":{}})", version},
                        {R"({"protocolVersion":"1","agentCapabilities":{}})", version},
                        {R"({"agentCapabilities":{}})", version},
                        {R"({"protocolVersion":1,"agentCapabilities":null})", caps},
                        {R"({"protocolVersion":1})", caps}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(attest_managed_initialize(check_json(c.result)).value_or(""), c.refusal);
  }
}

// The managed session/new attestation, in its order of checks.
TEST(AcpHandshakeChecksTest, ManagedSessionNew) {
  struct Case {
    // Null stands for good_mode alone, a text starting with "model " for good_mode plus a model
    // option; other text is the whole response.
    const char* result;
    // Without a planned model the response may leave out the model option; with one, the option
    // must be present and equal to it.
    std::optional<std::string> planned;
    std::string refusal;
  };
  // Names the managed agent twice, as the current value and among the options. The second and
  // third cases break one half at a time to reach their own refusals.
  const char* good_mode = R"({"id":"mode","currentValue":"quillarbor-managed","options":[{"value":"quillarbor-managed"}]})";
  const Case cases[] = {
      {R"({"modes":{}})", std::nullopt, "managed OpenCode session/new omitted the attested mode config option"},
      {R"({"configOptions":[{"id":"mode","currentValue":"build","options":[{"value":"quillarbor-managed"}]}]})",
       std::nullopt, "managed OpenCode session/new did not activate `quillarbor-managed`"},
      {R"({"configOptions":[{"id":"mode","currentValue":"quillarbor-managed","options":[{"value":"build"}]}]})",
       std::nullopt, "managed OpenCode session/new did not advertise `quillarbor-managed` as an available agent"},
      {nullptr, std::nullopt, ""},
      {nullptr, "p/m", "managed OpenCode session/new omitted the serving model attestation"},
      {"model p/m2", "p/m", "managed OpenCode activated model `p/m2` instead of `p/m`"},
      {"model p/m", "p/m", ""},
  };
  for (const auto& c : cases) {
    std::string text;
    if (c.result == nullptr) {
      text = fmt::format(R"({{"configOptions":[{}]}})", good_mode);
    } else if (std::string_view(c.result).starts_with("model ")) {
      // Skipping the six characters of "model " leaves the value: "model p/m2" gives currentValue
      // "p/m2". Doubled braces are literal ones to fmt.
      text = fmt::format(R"({{"configOptions":[{},{{"id":"model","currentValue":"{}"}}]}})", good_mode, c.result + 6);
    } else {
      text = c.result;
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(attest_managed_session_new(check_json(text), c.planned).value_or(""), c.refusal);
  }
}

// Session ids: empty, padded, with a newline or U+0085 are refused.
TEST(AcpHandshakeChecksTest, SessionIds) {
  // Two literals are split after a hex escape because the escape would take the following c or b
  // as further hex digits. 0x7F, the DEL control character, is refused too.
  const char* refused[] = {"", " ses", "ses\n", "ab\xC2\x85" "cd", "a\x7F" "b"};
  for (const char* id : refused) {
    // The second argument says where the id came from and opens the error text.
    auto checked = check_acp_session_id(id, "session/new response");
    ASSERT_FALSE(checked.has_value()) << id;
    EXPECT_EQ(checked.error().display(), "Protocol error: session/new response carried an invalid ACP session id");
  }
  EXPECT_EQ(check_acp_session_id("ses_01AB_9", "resume token").value_or("refused"), "ses_01AB_9");
}

// Auth failures get the sign-in hint, others name the method.
TEST(AcpHandshakeChecksTest, SessionRequestErrors) {
  EXPECT_EQ(classify_session_request_error("session/new", acp_request_error::Rpc{-32000, "Unauthorized", {}}).display(),
            "Auth required: OpenCode needs a signed-in provider: run `opencode auth login` in a terminal, then retry. "
            "(rpc error -32000: Unauthorized)");
  EXPECT_EQ(classify_session_request_error("session/new", acp_request_error::Rpc{-32601, "Method not found", {}}).display(),
            "Protocol error: session/new failed: rpc error -32601: Method not found");
  // A cancelled request has no rpc code, yet is reported under its method in the same form.
  EXPECT_EQ(classify_session_request_error("session/load", acp_request_error::Cancelled{}).display(),
            "Protocol error: session/load failed: request was cancelled");
}

// mcpCapabilities.http false withholds every server; anything else keeps them.
TEST(AcpHandshakeChecksTest, McpServersForAgent) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  const std::vector<AcpMcpServer> servers = {{"a", "http://127.0.0.1:1/a"}, {"b", "http://127.0.0.1:1/b"},
                                             {"quillarbor_project_context", "http://127.0.0.1:1/c"}};
  EXPECT_EQ(json::to_string(filter_mcp_servers_for_agent(servers, check_json(R"({"mcpCapabilities":{"http":false}})"))), "[]");
  EXPECT_TRUE(logs.contains(log::Level::kWarn,
                            "[acp] agent declares mcpCapabilities.http=false — skipping 3 internal MCP server(s)"));
  // Withholding needs the boolean false itself: the string "false", a missing key and null
  // capabilities all leave the three servers in.
  for (const char* caps : {R"({"mcpCapabilities":{"http":"false"}})", R"({"mcpCapabilities":{}})", "null"}) {
    SCOPED_TRACE(caps);
    auto records = filter_mcp_servers_for_agent(servers, check_json(caps));
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(json::to_string(records[0]), R"({"type":"http","name":"a","url":"http://127.0.0.1:1/a","headers":[]})");
  }
}

}  // namespace
}  // namespace qz::agents::acp
