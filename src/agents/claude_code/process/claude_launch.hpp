#pragma once
// The command line and the environment of a Claude Code CLI child, built
// before anything starts: the fixed stream-json arguments of the session's
// mode (normal, response-only, managed), the internal MCP servers (written
// to a private file, since their URLs carry capabilities), the settings
// document with the hooks, the appended system prompt (inline up to 4096
// bytes, else a file), and the environment table.
//
// Only the files (MCP configuration, appended prompt) are written here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/agent_spawn_config.hpp"
#include "agents/process/child_environment.hpp"
#include "agents/semantic_version.hpp"
#include "core/result.hpp"

namespace qz::agents::claude_code {

inline constexpr std::size_t kInlineAppendPromptLimit = 4096;
inline constexpr std::string_view kMinManagedClaudeVersion = "2.1.207";
extern const std::string_view kAskUserQuestionGuidance;
// The variables a managed child inherits (names compared ignoring ASCII case).
extern const std::vector<std::string_view> kManagedEnvAllowList;

// The fixed leading arguments: 9 for a normal session, 14 response-only, 18 managed.
[[nodiscard]] std::vector<std::string> build_claude_args(bool response_only, bool managed);

// The compact {"mcpServers":{...}} text of the servers with a non-blank name
// and URL; nothing when none is left.
[[nodiscard]] std::optional<std::string> build_internal_mcp_config(const std::vector<InternalMcpServer>& servers);

// Refuses an unknown version or one below 2.1.207.
Result<void, std::string> require_managed_claude_version(const std::optional<SemanticVersion>& version);

// The appended system prompt for a base prompt (absent or blank: the question
// guidance alone).
[[nodiscard]] std::string appended_system_prompt(const std::optional<std::string>& base_prompt);

// <sessions dir>/<session id>/<file name>, written whole with mode 0600;
// a failure names its step and path.
Result<std::filesystem::path, std::string> write_session_file(std::string_view session_id, std::string_view file_name,
                                                               std::string_view text);
// The appended system prompt's file there; a failure is the system's reason
// alone ("Is a directory (os error 21)").
Result<std::filesystem::path, std::string> write_append_system_prompt_file(std::string_view session_id,
                                                                            std::string_view text);

struct ClaudeEnvironmentInputs {
  std::string session_id;
  std::optional<std::uint16_t> approval_port;
  // The session's hook token; only with an approval port.
  std::optional<std::string> approval_token;
  // The managed home, for a managed session.
  std::optional<std::filesystem::path> managed_home;
  std::string path_value;
};

// Clears `env` down to the allow-listed variables of `parent`, creates the
// runtime folders in the managed home and points the home variables at it.
// Fails with "Could not create isolated managed Claude runtime directory
// {path}: {error}".
Result<void, std::string> apply_managed_claude_environment(ChildEnvironment& env, const ChildEnvironment& parent,
                                                           const std::filesystem::path& managed_home,
                                                           const std::string& path_value);

// The child's whole environment, built from `parent` in the documented order.
Result<ChildEnvironment, std::string> build_claude_environment(const ChildEnvironment& parent,
                                                               const ClaudeEnvironmentInputs& inputs);

}  // namespace qz::agents::claude_code
