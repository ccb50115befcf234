#pragma once
// The MCP server commands: get_mcp_config_path, save_mcp_server,
// delete_mcp_server, rename_mcp_server and list_project_mcp_servers.

#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem mcp_subsystem();

}  // namespace qz::subsystems
