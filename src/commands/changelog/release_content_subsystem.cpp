// The release content of an application update, for the update dialog.

#include "changelog/release_content_fetch.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem release_content_subsystem() {
  using ipc::arg;
  using ipc::command;

  ipc::Subsystem subsystem{.name = "release_content"};
  subsystem.commands = {
      command("fetch_release_content", &changelog::fetch_release_content, arg<std::string>("version")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
