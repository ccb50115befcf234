// Diagnostics and repairs of a stuck session, for the recovery panel.

#include <string>

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "sessions/recovery/session_diagnostics.hpp"
#include "sessions/recovery/session_repair.hpp"

namespace qz::subsystems {

ipc::Subsystem session_recovery_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "session_recovery"};
  subsystem.commands = {
      command("collect_session_diagnostics", &sessions::collect_session_diagnostics, state<agents::AppState>("state"),
              app_handle(), arg<std::string>("sessionId")),
      command("apply_session_repair", &sessions::apply_session_repair, state<agents::AppState>("state"),
              arg<std::string>("sessionId"), arg<sessions::SessionRepairAction>("repair")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
