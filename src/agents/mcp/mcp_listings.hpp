#pragma once
// Reading the MCP servers each agent's own configuration holds for a
// project, and merging them across agents by identity. Nothing here writes;
// unreadable or malformed files and entries only drop out of the result.
// Blocking file reads; callable from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_id.hpp"
#include "agents/mcp/mcp_identity.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::agents {

// The user's profile folder ($HOME); nullopt when unset or relative.
[[nodiscard]] std::optional<std::filesystem::path> profile_folder();

// Appends the entries of a Claude-style "mcpServers" object.
void collect_claude_mcp_section(const json::Value* section, std::vector<AgentMcpServer>& out);

// ~/.claude.json: its user-wide "mcpServers", then projects[<project path>].mcpServers.
[[nodiscard]] std::vector<AgentMcpServer> list_claude_mcp_servers(std::string_view project_path,
                                                                  const std::optional<std::filesystem::path>& home);
// <project>/opencode.json, then ~/.config/opencode/opencode.json ("mcp").
[[nodiscard]] std::vector<AgentMcpServer> list_opencode_mcp_servers(std::string_view project_path,
                                                                    const std::optional<std::filesystem::path>& home);

struct McpServerProvider {
  AgentId agent_id = AgentId::kClaudeCode;
  std::string name;
};

struct ProjectMcpServer {
  std::string identity;
  std::string label;
  std::string detail;
  std::vector<McpServerProvider> providers;
};

// One record per identity, sorted by label then identity (bytes).
[[nodiscard]] std::vector<ProjectMcpServer> merge_project_mcp_servers(
    const std::vector<std::pair<AgentId, std::vector<AgentMcpServer>>>& listings);

}  // namespace qz::agents

template <>
struct qz::json::RecordTraits<qz::agents::McpServerProvider> {
  using R = agents::McpServerProvider;
  static constexpr std::string_view name = "McpServerProvider";
  static constexpr auto fields = std::make_tuple(field("agentId", &R::agent_id), field("name", &R::name));
};

template <>
struct qz::json::RecordTraits<qz::agents::ProjectMcpServer> {
  using R = agents::ProjectMcpServer;
  static constexpr std::string_view name = "ProjectMcpServer";
  static constexpr auto fields = std::make_tuple(field("identity", &R::identity), field("label", &R::label),
                                                 field("detail", &R::detail), field("providers", &R::providers));
};
