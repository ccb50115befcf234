// Pasted images kept in the project: saved under the repository guard, and
// old ones removed.

#include <cstdint>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/composer/attachment_commands.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem attachments_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "attachments"};
  subsystem.commands = {
      command("save_clipboard_image", &commands::save_clipboard_image, state<agents::AppState>("state"),
              arg<std::string>("projectPath"), arg<std::vector<std::uint8_t>>("imageData"),
              arg<std::string>("filename")),
      command("cleanup_old_attachments", &commands::cleanup_old_attachments, state<agents::AppState>("state"),
              arg<std::string>("projectPath"), arg<std::uint64_t>("maxAgeDays")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
