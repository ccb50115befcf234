#include "commands/settings/settings_subsystem.hpp"

#include "commands/settings/settings_commands.hpp"
#include "ipc/command.hpp"
#include "project_context/context_manager.hpp"

namespace qz::subsystems {

ipc::Subsystem settings_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "settings"};
  subsystem.commands = {
      command("update_settings", &update_settings, app_handle(),
              state<project_context::ContextManager>("projectContext"), arg<settings::AppSettings>("settings")),
      command("get_settings", &get_settings),
      command("mutate_project_approved_tools", &mutate_project_approved_tools, arg<std::string>("projectPath"),
              arg<settings::ProjectApprovedToolsMutation>("mutation")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
