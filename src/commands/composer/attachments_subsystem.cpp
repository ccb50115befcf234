// Pasted images kept in the project: saved under the repository guard, and
// old ones removed. The arms call the composer's service, which the
// descriptor registers.

#include <cstdint>
#include <string>
#include <vector>

#include "composer/composer_service.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem attachments_subsystem() {
  using composer::ComposerService;
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  const auto composer = state<ComposerService>("composer");
  ipc::Subsystem subsystem{.name = "attachments"};
  subsystem.commands = {
      command("save_clipboard_image", &ComposerService::save_clipboard_image, composer,
              arg<std::string>("projectPath"), arg<std::vector<std::uint8_t>>("imageData"),
              arg<std::string>("filename")),
      command("cleanup_old_attachments", &ComposerService::clean_up_old_attachments, composer,
              arg<std::string>("projectPath"), arg<std::uint64_t>("maxAgeDays")),
  };
  subsystem.state = {ipc::managed_service<ComposerService>("ComposerService")};
  return subsystem;
}

}  // namespace qz::subsystems
