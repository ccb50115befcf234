#pragma once
// The interface's edits of one MCP server entry, in the Claude Code CLI's
// files (`agents/mcp/mcp_config_file.hpp`): the project's .mcp.json (scope
// "project") or ~/.claude.json (scope "global").
//   save    adds or replaces one entry
//   delete  removes one entry (a missing project file is no error)
//   rename  gives one entry a new name
// Project-scope edits run under the repository mutation guard of the project
// (released right after the file edit); global-scope edits take no lock. The
// edits run on the blocking pool. Failures are one plain message text.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/mcp_server_config.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::project_capabilities {

boost::asio::awaitable<Result<void, std::string>> save_mcp_server(storage::Database& database,
                                                                  std::optional<std::string> project_path,
                                                                  agents::McpServerConfig server);
boost::asio::awaitable<Result<void, std::string>> delete_mcp_server(storage::Database& database,
                                                                    std::optional<std::string> project_path,
                                                                    std::string name, std::string scope);
boost::asio::awaitable<Result<void, std::string>> rename_mcp_server(storage::Database& database,
                                                                    std::optional<std::string> project_path,
                                                                    std::string old_name, std::string new_name,
                                                                    std::string scope);

}  // namespace qz::project_capabilities
