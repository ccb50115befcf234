#pragma once
// The command-line tail of a Codex app-server: "-c key=value" configuration
// overrides (fixed ones, auto-compaction, the multi-agent limits in the form
// the installed CLI understands), the app-server sub-command, and the
// overrides that switch off the user's own MCP servers a project's allow-list
// does not admit. Every element is one argument of the child's argument
// vector; nothing is quoted or joined.
//
// The internal MCP servers are not among them: their URLs carry the session's
// capability, and a command line is readable by every local user
// (/proc/<pid>/cmdline). They reach the app-server as the thread's
// configuration overrides, over its standard input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_spawn_config.hpp"
#include "agents/mcp/mcp_identity.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::codex {

inline constexpr std::string_view kProjectContextServerName = "quillarbor_project_context";

// What the server-request loop needs to recognise the session's own
// project-context server.
struct ProjectContextBinding {
  std::string session_id;
  std::string working_directory;
  std::string effective_working_directory;
  std::string server_name;
  std::string server_url;
};

struct CodexAppServerArgsInput {
  bool settings_loaded = false;
  std::uint64_t auto_compact_token_limit = 0;
  std::uint32_t native_agent_limit = 4;
  std::optional<std::string> cli_version;
};

// The URL when the descriptor is the project-context bridge on
// http://127.0.0.1:<port>/pc-mcp/<capability>; else nothing. Pure.
[[nodiscard]] std::optional<std::string> validate_internal_mcp_descriptor(const InternalMcpServer& descriptor);

// Whether the CLI version takes the current multi-agent form (0.145 and
// later): the major and minor parts, each cut at its first "-", read as
// decimal numbers (one leading "+" allowed). Not semantic-version parsing:
// "0.145rc1" and an absent version take the earlier form.
[[nodiscard]] bool uses_current_multi_agent_form(const std::optional<std::string>& cli_version);

// Fixed overrides, auto-compaction, multi-agent overrides, then
// "app-server", "--listen", "stdio://".
[[nodiscard]] std::vector<std::string> build_codex_app_server_args(const CodexAppServerArgsInput& input);

// The configuration overrides that add the internal MCP servers, in the
// dotted form of "-c": {"mcp_servers.<name>.url": <url>} for every descriptor
// that passes validation, in order; each is logged at info level with its
// capability redacted, each refused one at warning level. For the "config"
// member of the thread parameters (add_config_overrides_param).
[[nodiscard]] json::Object build_codex_internal_mcp_config(const std::vector<InternalMcpServer>& descriptors);

// "mcp_servers.<name>.enabled=false" for every listed server whose identity
// is not in the allow-list, names sorted and unique. No allow-list: nothing
// (and nothing is read). With one, a server name that is not a bare TOML key
// (letters, digits, "_", "-") cannot be switched off and fails, as does
// a listing that failed: the start must not go on with servers left on.
[[nodiscard]] Result<std::vector<std::string>, std::string> build_codex_mcp_scope_args(
    const std::optional<std::vector<std::string>>& mcp_allowlist,
    const Result<std::vector<AgentMcpServer>, std::string>& listed);

// Nothing for a response-only session, without a valid descriptor, or with a
// blank session id or project path. Pure.
[[nodiscard]] std::optional<ProjectContextBinding> derive_project_context_binding(const AgentSpawnConfig& config);

}  // namespace qz::agents::codex
