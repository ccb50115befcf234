#pragma once
// What the session code hands an agent family's start: the agent-neutral
// description of one session's agent process. Each family reads the fields
// it serves and ignores the others.

#include <optional>
#include <string>
#include <vector>

namespace qz::agents {

// An internal MCP endpoint offered to a session (the project-context bridge).
struct InternalMcpServer {
  std::string name;
  std::string url;  // an HTTP endpoint; its path may hold a capability
};

struct AgentSpawnConfig {
  std::string session_id;
  std::string workspace_path;
  // Overrides workspace_path as the working directory.
  std::optional<std::string> working_dir;
  std::vector<InternalMcpServer> internal_mcp_servers;
  std::optional<std::string> cli_session_name;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> system_prompt;
  std::optional<std::string> additional_instructions;
  std::optional<std::string> resume_cli_session_id;
  // A locked-down session: no tools, no MCP servers, no slash commands.
  bool response_only = false;

  [[nodiscard]] const std::string& cwd() const { return working_dir ? *working_dir : workspace_path; }
};

// The trimmed, non-blank texts joined with "\n\n" in argument order; nothing
// when both are absent or blank.
[[nodiscard]] std::optional<std::string> join_instruction_texts(const std::optional<std::string>& first,
                                                                const std::optional<std::string>& second);

}  // namespace qz::agents
