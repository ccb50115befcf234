/*
 * Checks how MCP servers are reduced to an identity, so that one server configured in different
 * ways or under different agents is listed once. A URL is normalized, and a command is cut down to
 * its package name and remaining arguments. The listing test then reads real configuration files
 * for two agents and merges the results by that identity.
 */
#include "agents/mcp/mcp_identity.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agents/mcp/mcp_listings.hpp"
#include "agents/process/ownership_test_support.hpp"

namespace qz::agents {
namespace {

TEST(McpIdentityTest, WorkedExamples) {
  // The slash before the query is dropped and the parameters are sorted, but the host keeps its
  // case.
  EXPECT_EQ(mcp_url_identity("https://Server/mcp/?b=2&a=1"), "http:https://Server/mcp?a=1&b=2");
  // The TOKEN parameter is left out, so the identity equals the one above.
  EXPECT_EQ(mcp_url_identity("https://Server/mcp/?b=2&TOKEN=x&a=1"), "http:https://Server/mcp?a=1&b=2");
  EXPECT_EQ(mcp_url_identity("http://localhost:3000/mcp/"), "http:http://localhost:3000/mcp");
  EXPECT_EQ(mcp_server_detail(std::nullopt, {}, "http://localhost:3000/mcp/"), "http://localhost:3000/mcp");
  // The empty parameter between the two ampersands is kept and sorts first, which gives
  // "?&b=2&x=1".
  EXPECT_EQ(mcp_url_identity("http://h/a?x=1&&b=2"), "http:http://h/a?&b=2&x=1");
  EXPECT_EQ(mcp_url_identity("http://h/a?"), "http:http://h/a?");
  const std::vector<std::string> args = {"-y", "@scope/server-files@1.2.0", "D:\\work"};
  // The literal is split after \x01 because the D that follows is a hex digit and would be read as
  // part of the escape.
  EXPECT_EQ(mcp_stdio_identity("C:\\Program Files\\nodejs\\npx.cmd", args), "stdio:server-files\x01" "D:\\work");
  EXPECT_EQ(mcp_server_detail("C:\\Program Files\\nodejs\\npx.cmd", args, std::nullopt),
            "npx.cmd -y @scope/server-files@1.2.0 D:\\work");
  EXPECT_EQ(mcp_stdio_identity("pnpm", {"exec"}), "stdio:pnpm");
  // uvx is not resolved to a package as npx is: the command stays and its argument follows the
  // separator.
  EXPECT_EQ(mcp_stdio_identity("uvx", {"mcp-server-git"}), "stdio:uvx\x01mcp-server-git");
  for (const char* text : {"@scope/pkg@latest", "@scope/pkg", "pkg@1.0.0"}) EXPECT_EQ(mcp_package_name(text), "pkg");
  EXPECT_EQ(mcp_stdio_identity("npx", {"-y", "@scope/pkg@latest"}), mcp_stdio_identity("npx.cmd", {"--yes", "@scope/pkg"}));
  EXPECT_EQ(mcp_stdio_identity("npx", {"@scope/pkg"}), mcp_stdio_identity("bunx", {"pkg"}));
  // Only exact runner flags are removed, so -Y and --yes=true stay.
  EXPECT_THAT(strip_runner_flags({"-y", "mcp-server", "--silent", "--port", "3000", "-Y", "--yes=true"}),
              ::testing::ElementsAre("mcp-server", "--port", "3000", "-Y", "--yes=true"));
}

// The same server under two agents (and two names) is one record, sorted by label bytes.
TEST(McpListingTest, ServersMergeAcrossAgentsByIdentity) {
  qz::testing::ScopedTempDir home;
  qz::testing::ScopedTempDir project;
  qz::testing::write_file(
      home.path() / ".claude.json",
      R"({"mcpServers":{"files":{"command":"npx","args":["-y","@x/fs@1"]},"alpha":{"url":"http://a/","command":"c"}},)"
      R"("projects":{")" + project.path().string() + R"(":{"mcpServers":{"files":{"command":"npx","args":["@x/fs"]}}}}})");
  // The command list bunx fs has the same identity as the npx entries above. The server with an
  // empty command list yields no record.
  qz::testing::write_file(project.path() / "opencode.json",
                          R"({"mcp":{"fs":{"command":["bunx","fs"]},"Zeta":{"url":"http://z"},"empty":{"command":[]}}})");
  const auto claude = list_claude_mcp_servers(project.path().string(), home.path());
  const auto open_code = list_opencode_mcp_servers(project.path().string(), home.path());
  const auto merged = merge_project_mcp_servers({{AgentId::kClaudeCode, claude}, {AgentId::kOpenCode, open_code}});
  ASSERT_EQ(merged.size(), 3u);
  // Uppercase letters come before lowercase ones in byte order, so Zeta precedes alpha.
  EXPECT_EQ(merged[0].label, "Zeta");
  EXPECT_EQ(merged[1].label, "alpha");
  // This entry has both a url and a command, and the url decides the detail.
  EXPECT_EQ(merged[1].detail, "http://a");
  EXPECT_EQ(merged[2].label, "files");
  EXPECT_EQ(merged[2].identity, "stdio:fs");
  // Claude's user and project entries for files share one provider, so only two remain.
  ASSERT_EQ(merged[2].providers.size(), 2u);
  EXPECT_EQ(merged[2].providers[1].agent_id, AgentId::kOpenCode);
  EXPECT_EQ(merged[2].providers[1].name, "fs");
  EXPECT_EQ(json::encode_text(merged[0]),
            R"({"identity":"http:http://z","label":"Zeta","detail":"http://z","providers":[{"agentId":"opencode","name":"Zeta"}]})");
}

}  // namespace
}  // namespace qz::agents
