#pragma once
// The MCP server commands of the interface:
//   get_mcp_config_path        where a scope's file lies (synchronous)
//   save_mcp_server            adds or replaces one entry
//   delete_mcp_server          removes one entry (a missing project file is no error)
//   rename_mcp_server          gives one entry a new name
//   list_project_mcp_servers   every agent's servers for a project, merged (synchronous)
// Project-scope edits run under the repository mutation guard (released
// right after the file edit); global-scope edits take no lock. The edits run
// on the blocking pool. Failures are one plain message text.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agents/mcp/mcp_listings.hpp"
#include "agents/mcp_server_config.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {

Result<std::string, std::string> get_mcp_config_path(std::string scope, std::optional<std::string> project_path);

boost::asio::awaitable<Result<void, std::string>> save_mcp_server(shell::ApplicationHandle app,
    std::optional<std::string> project_path,
                                                                  agents::McpServerConfig server);
boost::asio::awaitable<Result<void, std::string>> delete_mcp_server(shell::ApplicationHandle app,
    std::optional<std::string> project_path,
                                                                    std::string name, std::string scope);
boost::asio::awaitable<Result<void, std::string>> rename_mcp_server(shell::ApplicationHandle app,
    std::optional<std::string> project_path,
                                                                    std::string old_name, std::string new_name,
                                                                    std::string scope);

std::vector<agents::ProjectMcpServer> list_project_mcp_servers(std::string project_path);

}  // namespace qz::commands
