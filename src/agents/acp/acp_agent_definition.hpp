#pragma once
// AcpAgentDefinition: the constant record of each Agent Client Protocol
// agent (OpenCode and the Grok CLI): which program to start, how to call
// it, which versions are accepted and how to tell the user to install it.
// One code path starts both agents; everything that differs comes from here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_error.hpp"
#include "agents/agent_id.hpp"
#include "agents/process/owned_process_kind.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// The name of the internal project-context MCP server.
inline constexpr std::string_view kProjectContextServerName = "quillarbor_project_context";

// "acp", then "--cwd" and the working directory.
struct SubcommandLaunch {
  std::vector<std::string_view> arguments;
};
// Leading arguments, the optional model and effort pairs, trailing
// arguments; the working directory is not an argument.
struct WrapperLaunch {
  std::vector<std::string_view> leading;
  std::vector<std::string_view> trailing;
  std::optional<std::string_view> model_flag;
  std::optional<std::string_view> effort_flag;
};

struct AcpAgentDefinition {
  AgentId agent;
  std::string_view id;
  std::string_view display_name;
  std::string_view binary_name;
  bool wrapper_form = false;
  SubcommandLaunch subcommand;
  WrapperLaunch wrapper;
  // The `_meta` key of `session/new` that carries the instructions.
  std::optional<std::string_view> session_new_extra;
  std::string_view minimum_version;
  std::string_view tested_maximum_version;
  // Where the user gets the installer; the not-found hint names it.
  std::string_view install_page;
  // Appended directly to the install page, so it brings its separator.
  std::string_view sign_in_hint;
  OwnedProcessKind process_kind;
  std::uint8_t agent_code;
};

[[nodiscard]] const AcpAgentDefinition& opencode_definition();
[[nodiscard]] const AcpAgentDefinition& grok_definition();
// The definition of an ACP agent; nothing for Claude Code and Codex.
[[nodiscard]] const AcpAgentDefinition* acp_definition_for(AgentId agent);

// The arguments after the executable. Wrapper form: leading, "-m <model>"
// and "--reasoning-effort <effort>" when given and not empty, trailing.
// Subcommand form: the subcommand, "--cwd", the working directory.
[[nodiscard]] std::vector<std::string> build_acp_launch_args(const AcpAgentDefinition& definition,
                                                             std::string_view working_dir,
                                                             const std::optional<std::string>& model,
                                                             const std::optional<std::string>& effort);

// BinaryNotFound "{display} CLI not found. Install with: the installer on
// {install page}{hint}"; no download piped into a shell is ever suggested.
[[nodiscard]] AgentError acp_binary_not_found(const AcpAgentDefinition& definition);

// The entries whose `name` is not exactly the project-context server's name
// (entries without a text `name` stay), in order.
[[nodiscard]] json::Array without_project_context_server(const json::Array& servers);

}  // namespace qz::agents::acp
