// `set_window_attention`: the interface asks for (or withdraws) the user's
// attention on the main window, for example when an agent waits for an answer.

#include "commands/shell/window_attention.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem window_attention_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  ipc::Subsystem subsystem{.name = "window_attention"};
  subsystem.commands = {
      command("set_window_attention", &commands::request_main_window_attention, app_handle(), arg<bool>("active")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
