/*
 * Checks how the command line and the thread configuration for the Codex app-server are built from
 * settings, CLI version and MCP servers. Most expectations pick arguments by position: each "-c"
 * sits at an even index and its value at the odd index after it, so an added or moved override
 * shifts the later ones. The MCP tests cover both directions, injecting the program's own server
 * and switching off the user's servers that are not admitted.
 */
#include "agents/codex/codex_overrides.hpp"

#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::codex {
namespace {

using Args = std::vector<std::string>;

// No auto-compact limit is set here, so index 7 holds the multi-agent switch and index 9 the
// thread limit in either form.
Args tail_for(std::optional<std::string> version, std::uint32_t limit = 4) {
  CodexAppServerArgsInput input;
  input.settings_loaded = true;
  input.native_agent_limit = limit;
  input.cli_version = std::move(version);
  return build_codex_app_server_args(input);
}

// The two multi-agent forms follow the CLI version by a plain number parse.
TEST(CodexOverridesTest, MultiAgentFormByVersion) {
  EXPECT_EQ(tail_for("0.144.0"),
            (Args{"-c", "shell_environment_policy.inherit=all", "-c", "features.code_mode_host=false", "-c",
                  "model_reasoning_summary=auto", "-c", "features.multi_agent_v2.enabled=true", "-c",
                  "features.multi_agent_v2.max_concurrent_threads_per_session=4", "app-server", "--listen",
                  "stdio://"}));
  // The same limit of 4 is written as 3 in this form, one less than in the earlier one.
  const Args current = tail_for("0.145.0");
  EXPECT_EQ(current[7], "agents.enabled=true");
  EXPECT_EQ(current[9], "agents.max_concurrent_threads_per_session=3");

  // A suffix on the third part does no harm, the third part may be missing, and a plus sign before
  // a number is accepted.
  for (const char* version : {"1.0.0", "0.145.1-alpha", "0.200", "+0.+145"}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(uses_current_multi_agent_form(std::string(version)));
  }
  // Parts compare as numbers: 99 is below 145, though it would sort after it as text. In
  // "0.145rc1" the second part itself is not a number, so the whole version falls back to the
  // earlier form.
  for (const char* version : {"0.99.9", "0", "0.x", "0.145rc1", "v0.145.0", ""}) {
    SCOPED_TRACE(version);
    EXPECT_FALSE(uses_current_multi_agent_form(std::string(version)));
  }
  EXPECT_FALSE(uses_current_multi_agent_form(std::nullopt));

  struct Limit {
    std::uint32_t limit;
    const char* earlier_threads;
    const char* current_threads;
    const char* flag;
  };
  // The earlier form holds the limit within 1 to 32 and the current form writes one less: 0
  // becomes 1 and 0, 100 becomes 32 and 31. The switch is on only from 2 upwards.
  for (const Limit& c : {Limit{0, "1", "0", "false"}, Limit{1, "1", "0", "false"}, Limit{2, "2", "1", "true"},
                         Limit{100, "32", "31", "true"}}) {
    SCOPED_TRACE(c.limit);
    const Args earlier = tail_for(std::nullopt, c.limit);
    EXPECT_EQ(earlier[7], std::string("features.multi_agent_v2.enabled=") + c.flag);
    EXPECT_EQ(earlier[9], std::string("features.multi_agent_v2.max_concurrent_threads_per_session=") + c.earlier_threads);
    EXPECT_EQ(tail_for("0.145.0", c.limit)[9], std::string("agents.max_concurrent_threads_per_session=") + c.current_threads);
  }
}

TEST(CodexOverridesTest, AutoCompactOnlyWithSettings) {
  CodexAppServerArgsInput input;
  input.settings_loaded = true;
  input.auto_compact_token_limit = 200000;
  // The token limit takes the place that otherwise belongs to the multi-agent switch. Without
  // loaded settings it is left out, although the input still carries it, and the switch is back at
  // index 7.
  EXPECT_EQ(build_codex_app_server_args(input)[7], "model_auto_compact_token_limit=200000");
  input.settings_loaded = false;
  EXPECT_EQ(build_codex_app_server_args(input)[7], "features.multi_agent_v2.enabled=true");
}

// Only the bridge on 127.0.0.1 with a plain port and a plain capability is
// injected, as a thread configuration override; the log never shows the
// capability.
TEST(CodexOverridesTest, InternalMcpDescriptors) {
  const std::string good = "http://127.0.0.1:51234/pc-mcp/a1_B-2";
  // Each entry breaks one rule, among them port zero, a leading zero, a port above 65535, a signed
  // port, another host or scheme, and a capability that is empty or holds a character outside
  // letters, digits, "_" and "-".
  for (const std::string bad :
       {"http://127.0.0.1:0/pc-mcp/x", "http://127.0.0.1:08080/pc-mcp/x", "http://127.0.0.1:65536/pc-mcp/x",
        "http://127.0.0.1:+80/pc-mcp/x", "http://localhost:80/pc-mcp/x", "http://10.0.0.1:80/pc-mcp/x",
        "https://127.0.0.1:80/pc-mcp/x", "http://127.0.0.1:80/pc-mcp/", "http://127.0.0.1:80/pc-mcp/a.b",
        "http://127.0.0.1:80/pc-mcp/a/b", "http://127.0.0.1:80/pc-mcp/a?b", "http://127.0.0.1:80/pc-mcp/\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(validate_internal_mcp_descriptor({std::string(kProjectContextServerName), bad}).has_value());
  }
  // The name must match in case too; the URL alone would pass.
  EXPECT_FALSE(validate_internal_mcp_descriptor({"Quillarbor_project_context", good}).has_value());

  log::testing::CaptureLogs logs;
  const std::vector<InternalMcpServer> descriptors = {
      {std::string(kProjectContextServerName), good},
      {"other", good},
      {std::string(kProjectContextServerName), "http://127.0.0.1:1/pc-mcp/second"}};
  // A later descriptor of the same name wins, as a later "-c" would.
  EXPECT_EQ(json::to_string(build_codex_internal_mcp_config(descriptors)),
            R"({"mcp_servers.quillarbor_project_context.url":"http://127.0.0.1:1/pc-mcp/second"})");
  EXPECT_TRUE(build_codex_internal_mcp_config({}).empty());
  // The first descriptor is logged as well, port included, though the later one replaces its entry
  // in the result.
  EXPECT_TRUE(logs.contains(log::Level::kInfo,
                            "[codex] injecting internal MCP server `quillarbor_project_context` at "
                            "http://127.0.0.1:51234/pc-mcp/<redacted>"));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "[codex] refusing to inject malformed internal MCP descriptor `other`"));

  AgentSpawnConfig config;
  config.session_id = " s1 ";
  config.workspace_path = "/p";
  config.working_dir = "  ";
  config.internal_mcp_servers = descriptors;
  // The session id is trimmed, and a blank working directory gives way to the workspace path. The
  // URL is that of the first descriptor.
  auto binding = derive_project_context_binding(config);
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->session_id, "s1");
  EXPECT_EQ(binding->effective_working_directory, "/p");
  EXPECT_EQ(binding->server_url, good);
  // With both directories blank there is nothing to bind to, so no binding results.
  config.workspace_path = " ";
  EXPECT_FALSE(derive_project_context_binding(config).has_value());
}

// Servers not admitted are switched off in byte order; an unreadable listing
// or a name no override can address refuses instead of leaving them on.
TEST(CodexOverridesTest, McpScope) {
  const std::vector<AgentMcpServer> listed = {{"zeta", "stdio:z", ""}, {"Alpha", "stdio:a", ""}, {"kept", "stdio:k", ""}};
  using Listing = Result<std::vector<AgentMcpServer>, std::string>;
  // No allow-list at all leaves every server alone, unlike an empty list, which admits none.
  auto none = build_codex_mcp_scope_args(std::nullopt, Listing(listed));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Admission goes by the identity "stdio:k", not by the name "kept".
  auto scoped = build_codex_mcp_scope_args(std::vector<std::string>{"stdio:k"}, Listing(listed));
  ASSERT_TRUE(scoped.has_value());
  EXPECT_EQ(*scoped, (Args{"-c", "mcp_servers.Alpha.enabled=false", "-c", "mcp_servers.zeta.enabled=false"}));

  auto unreadable = build_codex_mcp_scope_args(std::vector<std::string>{}, Listing(fail(std::string("bad toml"))));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), "bad toml");
  // A dot separates keys in an override path, so "a.b" would address a different entry.
  auto dotted = build_codex_mcp_scope_args(std::vector<std::string>{}, Listing(std::vector<AgentMcpServer>{{"a.b", "x", ""}}));
  ASSERT_FALSE(dotted.has_value());
}

}  // namespace
}  // namespace qz::agents::codex
