#pragma once
// Canonical identities of MCP servers, by which the servers that several
// agents (or several files of one agent) configure are recognised as one:
// "http:<url without secrets, sorted query>" or
// "stdio:<program or package>\x01<arg>\x01<arg>...". Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::agents {

// One server of one agent's configuration.
struct AgentMcpServer {
  std::string name;
  std::string identity;
  std::string detail;
  friend bool operator==(const AgentMcpServer&, const AgentMcpServer&) = default;
};

// The arguments without every "-y", "--yes", "-q", "--silent" (exact matches).
[[nodiscard]] std::vector<std::string> strip_runner_flags(const std::vector<std::string>& args);
[[nodiscard]] std::string mcp_url_identity(std::string_view url);
[[nodiscard]] std::string mcp_stdio_identity(std::string_view command, const std::vector<std::string>& args);
// After the last "/"; cut before the last "@" unless it is the first character.
[[nodiscard]] std::string mcp_package_name(std::string_view text);
[[nodiscard]] std::string mcp_server_detail(const std::optional<std::string>& command,
                                            const std::vector<std::string>& args, const std::optional<std::string>& url);

}  // namespace qz::agents
