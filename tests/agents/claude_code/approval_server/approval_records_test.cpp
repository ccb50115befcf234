// The pure parts of the approval server: request records, replies, tool
// names, internal tool authorisation, preview URLs.

#include <gtest/gtest.h>

#include "agents/approval/project_context_switch.hpp"
#include "agents/approval/tool_names.hpp"
#include "agents/claude_code/approval_server/hook_reply.hpp"
#include "agents/claude_code/approval_server/internal_tool_authorization.hpp"
#include "agents/claude_code/approval_server/preview_url.hpp"
#include "agents/claude_code/approval_server/request_records.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::approval_server {
namespace {

TEST(HookInputTest, ReadsAliasesNullsAndUnknownKeys) {
  auto input = read_hook_input(R"({"toolName":"Bash","tool_input":{"command":"ls"},"cwd":null,"tool_use_id":"t"})");
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->tool_name, "Bash");
  EXPECT_EQ(input->cwd, std::nullopt);
  EXPECT_TRUE(input->tool_input.has_value());
  EXPECT_TRUE(read_hook_input("{}").has_value());
  EXPECT_EQ(read_hook_input(R"({"brindleSessionId":"a","brindle_session_id":"a"})").error().text,
            "Failed to deserialize the JSON body into the target type: duplicate field `brindle_session_id` at line 1 column 45");
  EXPECT_EQ(read_hook_input(R"({"cwd":5})").error().status, 422u);
  EXPECT_EQ(read_hook_input(R"("text")").error().status, 422u);
  EXPECT_EQ(read_open_browser_request(R"({"action":"open"})").error().text,
            "Failed to deserialize the JSON body into the target type: missing field `url`");
  EXPECT_EQ(read_console_to_chat(R"({"logs":""})")->logs, "");
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type("application/cloudevents+json"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type("application/jsonx"));
}

TEST(HookReplyTest, WritesBothWireFormsAndRechecksManagedDeadlines) {
  EXPECT_EQ(write_hook_reply(HookResponse::allow()),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})");
  EXPECT_EQ(write_hook_reply(HookResponse::deny("Approval timed out")),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny","permissionDecisionReason":"Approval timed out"}})");
  EXPECT_EQ(write_hook_reply(HookResponse::deny(std::nullopt)),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny"}})");
  EXPECT_EQ(write_grok_hook_reply(HookResponse::allow()), R"({"decision":"allow"})");
  EXPECT_EQ(write_grok_hook_reply(HookResponse::deny(std::nullopt)),
            R"({"decision":"deny","reason":"Quillarbor denied this tool call."})");
  HookResponse odd = HookResponse::allow();
  odd.permission_decision = "Allow";
  EXPECT_EQ(write_grok_hook_reply(odd), R"({"decision":"deny","reason":"Quillarbor denied this tool call."})");

  auto managed = [](std::optional<std::int64_t> deadline) {
    return HookResponse::managed_allow(ManagedToolAuthorization{deadline, nullptr});
  };
  EXPECT_EQ(write_grok_hook_reply(managed(1000), 999), R"({"decision":"allow"})");
  EXPECT_EQ(write_grok_hook_reply(managed(1000), 1000),
            R"({"decision":"deny","reason":"Managed orchestration duration budget expired before tool authorization"})");
  EXPECT_EQ(write_hook_reply(managed(std::nullopt), 1 << 30),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow"}})");
}

TEST(ToolNamesTest, MapsGrokNamesAndKnowsTheInternalTools) {
  EXPECT_EQ(normalize_grok_tool_name(" grep "), "Grep");
  EXPECT_EQ(normalize_grok_tool_name("\u3000read_file\u00a0"), "Read");
  EXPECT_EQ(normalize_grok_tool_name("Grep"), "Grep");
  EXPECT_FALSE(is_known_grok_tool_name("Grep"));
  EXPECT_EQ(normalize_grok_tool_name("GREP"), "GREP");
  EXPECT_EQ(normalize_grok_tool_name("server__tool"), "mcp__server__tool");
  EXPECT_EQ(normalize_grok_tool_name("mcp__server__tool"), "mcp__server__tool");
  EXPECT_EQ(normalize_grok_tool_name("single_under"), "single_under");
  EXPECT_EQ(normalize_grok_tool_name("__"), "mcp____");
  EXPECT_TRUE(is_project_context_tool(" quillarbor_project_context_query "));
  EXPECT_TRUE(is_project_context_tool("mcp__quillarbor_project_context__quillarbor_project_context_report"));
  EXPECT_FALSE(is_project_context_tool("mcp__quillarbor_project_context__"));
  EXPECT_FALSE(is_project_context_tool("mcp__quillarbor_project_context__other"));
  EXPECT_FALSE(is_project_context_tool("quillarbor_project_context_query_more"));
  EXPECT_FALSE(is_read_only_tool("Read "));
  EXPECT_FALSE(is_read_only_tool("read"));
}

TEST(InternalToolAuthorizationTest, AnswersTheFirstReasonCodeInTableOrder) {
  qz::testing::ScopedTempDir dir;
  const std::string project = dir.path().string();
  const std::vector<std::string> roots = {project + "/"};
  const std::vector<std::string> no_roots;
  const ProjectContextServerEntry entry{"quillarbor_project_context", "http://127.0.0.1:1/pc-mcp/tok"};
  const ProjectContextServerEntry foreign{"other", entry.url};
  const BridgeCapability capability{" abc ", "p", "w", project, "  "};
  BridgeCapability blank_key = capability;
  blank_key.workspace_key = " ";
  BridgeCapability other_workspace = capability;
  other_workspace.workspace_root = "/elsewhere";
  BridgeCapability other_project = capability;
  other_project.project_root = "/elsewhere";
  const std::string tool = "quillarbor_project_context_query";
  struct Case {
    InternalToolCall call;
    std::optional<std::string_view> reason;
  };
  const std::vector<Case> cases = {
      {{"Bash", false, "abc", &roots, &entry, &capability}, "not-internal-tool"},
      {{tool, false, "abc", &roots, &entry, &capability}, "project-context-disabled"},
      {{tool, true, " unknown ", &roots, &entry, &capability}, "session-unresolved"},
      {{tool, true, "  ", &roots, &entry, &capability}, "session-unresolved"},
      {{tool, true, "abc", &no_roots, &entry, &capability}, "session-not-live"},
      {{tool, true, "abc", &roots, nullptr, &capability}, "no-internal-server"},
      {{tool, true, "abc", &roots, &foreign, &capability}, "foreign-server-name"},
      {{tool, true, "abc", &roots, &entry, nullptr}, "capability-unresolved"},
      {{tool, true, "abd", &roots, &entry, &capability}, "cross-session-capability"},
      {{tool, true, "abc", &roots, &entry, &blank_key}, "scope-unresolved"},
      {{tool, true, "abc", &roots, &entry, &other_project}, "cross-project-capability"},
      {{tool, true, "abc", &roots, &entry, &other_workspace}, "cross-workspace-capability"},
      {{tool, true, "abc", &roots, &entry, &capability}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("authorised"));
    EXPECT_EQ(authorize_internal_tool(c.call), c.reason);
  }
  EXPECT_FALSE(same_directory("///", "/"));
  EXPECT_FALSE(same_directory("/Work/Repo", "/work/repo"));
  EXPECT_TRUE(same_directory(project + "/./", project));
  EXPECT_EQ(capability_from_bridge_url("http://h/pc-mcp/a/pc-mcp/tok?x=1"), "tok");
  EXPECT_EQ(capability_from_bridge_url("http://h/pc-mcp/"), std::nullopt);
}

TEST(ProjectContextSwitchTest, ReadsTheSettingsAtMostOncePerWholeSecond) {
  int loads = 0;
  auto now = ProjectContextSwitch::Clock::time_point{};
  ProjectContextSwitch flag([&]() -> std::optional<bool> { return ++loads == 1; }, [&] { return now; });
  EXPECT_TRUE(flag.read());
  now += std::chrono::milliseconds(999);
  EXPECT_TRUE(flag.read());
  EXPECT_EQ(loads, 1);
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(flag.read());
  EXPECT_EQ(loads, 2);
}

TEST(PreviewUrlTest, NormalisesLikeABrowser) {
  EXPECT_EQ(parse_web_url("HTTPS://Localhost:3000/a b")->normalised, "https://localhost:3000/a%20b");
  EXPECT_EQ(parse_web_url("http://example.com:80")->normalised, "http://example.com/");
  EXPECT_FALSE(parse_web_url("localhost:3000"));
  EXPECT_FALSE(parse_web_url("ftp://host/file"));
  EXPECT_FALSE(parse_web_url("not a url"));
  EXPECT_FALSE(is_allowed_preview_origin(std::string_view("http://localhost:1\x7f")));
  EXPECT_FALSE(is_allowed_preview_origin(std::nullopt));
}

}  // namespace
}  // namespace qz::approval_server
