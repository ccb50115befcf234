#include "commands/changelog/changelog_key_test_commands.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem changelog_subsystem() {
  using ipc::arg;
  using ipc::command;

  ipc::Subsystem subsystem{.name = "changelog"};
  subsystem.commands = {
      command("test_changelog_api_key", &commands::test_changelog_api_key, arg<std::string>("provider"),
              arg<std::string>("apiKey"), arg<std::string>("model")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
