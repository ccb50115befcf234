#include "commands/mcp/mcp_subsystem.hpp"

#include "commands/mcp/mcp_commands.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {

ipc::Subsystem mcp_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "mcp"};
  subsystem.commands = {
      command("get_mcp_config_path", &get_mcp_config_path, arg<std::string>("scope"),
              optional_arg<std::string>("projectPath")),
      command("save_mcp_server", &save_mcp_server, app_handle(), optional_arg<std::string>("projectPath"),
              arg<agents::McpServerConfig>("server")),
      command("delete_mcp_server", &delete_mcp_server, app_handle(), optional_arg<std::string>("projectPath"),
              arg<std::string>("name"), arg<std::string>("scope")),
      command("rename_mcp_server", &rename_mcp_server, app_handle(), optional_arg<std::string>("projectPath"),
              arg<std::string>("oldName"), arg<std::string>("newName"), arg<std::string>("scope")),
      command("list_project_mcp_servers", &list_project_mcp_servers, arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
