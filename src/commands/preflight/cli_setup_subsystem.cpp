/*
 * Registers the one command of the cli_setup subsystem, binding the application handle, a required
 * agent id and an optional channel, in that order, to the parameters of install_or_update_cli.
 */
#include "commands/preflight/cli_setup_subsystem.hpp"

#include "ipc/command.hpp"
#include "preflight/cli_install_command.hpp"

namespace qz::subsystems {

ipc::Subsystem cli_setup_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;

  ipc::Subsystem subsystem{.name = "cli_setup"};
  subsystem.commands = {
      command("install_or_update_cli", &preflight::install_or_update_cli, app_handle(), arg<agents::AgentId>("agent"),
              optional_arg<std::string>("channel")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
