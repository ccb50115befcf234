/*
 * Pins the JSON text of the agent records and the words an agent id is read from. Each record is
 * filled by position, encoded, and compared as one whole text, so a renamed key, a changed order
 * or a null that is left out makes the test fail.
 */
#include "agents/claude_code/cli_status.hpp"

#include "agents/install_run_result.hpp"
#include "agents/mcp_server_config.hpp"
#include "agents/session_record.hpp"
#include "core/json/codec.hpp"

namespace qz::agents {
namespace {

using claude_code::ClaudeCliStatus;

// Snake-case keys, every key present, the support verdict tagged by `kind` first.
TEST(AgentRecordsTest, GoldenJson) {
  // Only the verdict is set here; the expected text shows that the other members start as false or
  // null.
  ClaudeCliStatus missing;
  missing.support = claude_code::cli_support::NotInstalled{};
  EXPECT_EQ(json::encode_text(missing),
            R"({"installed":false,"version":null,"parsed_version":null,"latest_version":null,)"
            R"("min_supported_version":null,"support":{"kind":"notInstalled"},"authenticated":false,"binary_path":null})");

  // The values stand in member order, which is also the key order of the expected text.
  ClaudeCliStatus old{true, "1.0.3 (Claude Code)", "1.0.3", "2.1.0", "1.5.0",
                      claude_code::cli_support::Outdated{"below 1.5.0"}, true, "/usr/bin/claude"};
  EXPECT_EQ(json::encode_text(old),
            R"j({"installed":true,"version":"1.0.3 (Claude Code)","parsed_version":"1.0.3","latest_version":"2.1.0",)j"
            R"("min_supported_version":"1.5.0","support":{"kind":"outdated","reason":"below 1.5.0"},)"
            R"("authenticated":true,"binary_path":"/usr/bin/claude"})");

  // An exit code that is not known is written as null, under the key `exitCode`.
  EXPECT_EQ(json::encode_text(InstallRunResult{false, std::nullopt, "npm not found"}),
            R"({"success":false,"exitCode":null,"message":"npm not found"})");

  // The two empty values at the end are `url` and `headers`, which a stdio server has no use for;
  // they are still written, as null.
  McpServerConfig server{"fs",
                         "project",
                         "stdio",
                         "npx",
                         std::vector<std::string>{"-y", "server-fs"},
                         std::map<std::string, std::string>{{"TOKEN", "x"}},
                         std::nullopt,
                         std::nullopt};
  EXPECT_EQ(json::encode_text(server),
            R"({"name":"fs","scope":"project","serverType":"stdio","command":"npx","args":["-y","server-fs"],)"
            R"("env":{"TOKEN":"x"},"url":null,"headers":null})");

  // The three empty optionals come out as null for `model`, `workspace_path` and `base_tree_sha`.
  SessionRecord session{"s1", AgentId::kOpenCode, "Fix", "/p", "idle", "2024-01-01T00:00:00Z", std::nullopt, 3,
                        true, false, "worktree", "/wt", std::nullopt, "qz/s1", std::nullopt};
  EXPECT_EQ(json::encode_text(session),
            R"({"id":"s1","agent_id":"opencode","name":"Fix","project_path":"/p","status":"idle",)"
            R"("created_at":"2024-01-01T00:00:00Z","model":null,"icon_index":3,"is_pinned":true,)"
            R"("auto_continue":false,"isolation":"worktree","worktree_path":"/wt","workspace_path":null,)"
            R"("branch":"qz/s1","base_tree_sha":null})");
}

// Agent words are matched by exact case, so "Codex" is refused although `codex` is in the list.
TEST(AgentRecordsTest, AgentIdWords) {
  EXPECT_EQ(json::decode_text<AgentId>(R"("grok")").value(), AgentId::kGrok);
  const auto refused = json::decode_text<AgentId>(R"("Codex")");
  ASSERT_FALSE(refused.has_value());
  // Column 7 is the end of the value: five letters and two quotes.
  EXPECT_EQ(refused.error().display(),
            "unknown variant `Codex`, expected one of `claude_code`, `codex`, `opencode`, `grok` at line 1 column 7");
}

}  // namespace
}  // namespace qz::agents
