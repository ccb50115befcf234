#pragma once
// What the session code hands an agent family's start: the agent-neutral
// description of one session's agent process. Each family reads the fields
// it serves and ignores the others.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/agent_id.hpp"
#include "core/result.hpp"
#include "settings/app_settings.hpp"

namespace qz::agents {

// An internal MCP endpoint offered to a session (the project-context bridge).
struct InternalMcpServer {
  std::string name;
  std::string url;  // an HTTP endpoint; its path may hold a capability
};

struct AgentSpawnConfig {
  std::string session_id;
  // The project path as the session was requested (the Codex project-context
  // binding names it); the working directory unless working_dir is set.
  std::string workspace_path;
  // Overrides workspace_path as the working directory (the opened project
  // inside the session's isolated checkout).
  std::optional<std::string> working_dir;
  std::vector<InternalMcpServer> internal_mcp_servers;
  std::optional<std::string> cli_session_name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> system_prompt;
  std::optional<std::string> additional_instructions;
  std::optional<std::string> resume_cli_session_id;
  // The identities of the user's own MCP servers the project admits (the
  // project's `mcpAllowlistByProject` entry); none: the project is not
  // restricted. An empty list admits none.
  std::optional<std::vector<std::string>> mcp_allowlist;
  // The conversation must continue exactly `resume_cli_session_id`: a start
  // that would fall back to a fresh conversation fails instead.
  bool exact_resume = false;
  // A locked-down session: no tools, no MCP servers, no slash commands.
  bool response_only = false;

  // Where the agent runs, and so the workspace its ownership record binds it
  // to: a worktree's removal must see the agent working in it.
  [[nodiscard]] const std::string& cwd() const { return working_dir ? *working_dir : workspace_path; }
};

// The trimmed, non-blank texts joined with "\n\n" in argument order; nothing
// when both are absent or blank.
[[nodiscard]] std::optional<std::string> join_instruction_texts(const std::optional<std::string>& first,
                                                                const std::optional<std::string>& second);

// A new session's reasoning effort from the settings of its agent kind
// (Claude Code defaultThinkingEffort, Codex defaultCodexReasoningEffort,
// OpenCode and Grok reasoningEffort): the value lower-cased when it is
// non-empty ASCII letters only, else nothing.
[[nodiscard]] std::optional<std::string> default_effort_from(const Result<settings::AppSettings, std::string>& settings,
                                                             AgentId agent);
// The same with the stored settings (nothing when they cannot be read). Blocking.
[[nodiscard]] std::optional<std::string> default_effort_for_agent(AgentId agent);

}  // namespace qz::agents
