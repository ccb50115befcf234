#include "commands/project_capabilities/project_capabilities_subsystem.hpp"

#include "commands/project_capabilities/project_capabilities_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {

ipc::Subsystem project_capabilities_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "project_capabilities"};
  subsystem.commands = {
      blocking_command("read_project_capabilities", &read_project_capabilities, arg<std::string>("projectPath")),
      blocking_command("probe_project_capabilities", &probe_project_capabilities, arg<std::string>("projectPath")),
      command("write_project_capabilities", &write_project_capabilities, app_handle(),
              arg<std::string>("projectPath"), arg<project_capabilities::ProjectCapabilitiesRecord>("record")),
      command("live_fire_capabilities", &live_fire_capabilities, arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("capabilityIds")),
      command("get_mcp_servers", &get_mcp_servers, optional_arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
