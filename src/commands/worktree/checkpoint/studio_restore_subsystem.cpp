// Going back to an earlier checkpoint of an isolated session worktree.

#include <string>

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/checkpoint/studio_restore_turn.hpp"

namespace qz::subsystems {

ipc::Subsystem studio_restore_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "studio_restore"};
  subsystem.commands = {
      command("studio_restore_turn", &worktree::studio_restore_turn, state<agents::AppState>("state"),
              arg<std::string>("worktreePath"), arg<std::string>("targetSha")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
