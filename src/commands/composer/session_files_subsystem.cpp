// What a session's work left in its workspace: the change manifest.

#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "composer/composer_service.hpp"
#include "composer/session_change_manifest.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

// Registers a single command. Its two state descriptors and the session id are listed in the order
// in which session_change_manifest receives them, so a change to that function's parameters must
// be repeated here.
ipc::Subsystem session_files_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "session_files"};
  subsystem.commands = {
      command("session_change_manifest", &composer::session_change_manifest,
              state<composer::ComposerService>("composer"), state<agents::LiveSessions>("liveSessions"),
              arg<std::string>("sessionId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
