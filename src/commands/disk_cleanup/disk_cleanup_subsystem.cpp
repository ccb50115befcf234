// Session disk-space admission and clean-up: the disk pre-check, the
// low-disk recovery commands and the latest build artifact look-up.

#include <cstdint>
#include <optional>
#include <string>

#include "agents/claude_code/session/app_state.hpp"
#include "commands/disk_cleanup/disk_space_check_command.hpp"

#include "commands/disk_cleanup/disk_recovery_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "terminal/build_artifact.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"

namespace qz::subsystems {

ipc::Subsystem disk_cleanup_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "disk_cleanup"};
  subsystem.commands = {
      command("check_session_disk_space", &commands::check_session_disk_space, state<agents::AppState>("state"),
              arg<std::string>("debugSessionId"), arg<std::string>("projectPath"), arg<std::string>("isolation"),
              optional_arg<std::string>("reattachWorktreePath"), optional_arg<std::string>("reattachBranch"),
              optional_arg<std::uint64_t>("requiredBytes")),
      command(
          "cancel_session_disk_recovery",
          [](const std::string& debug_session_id) {
            return commands::cancel_session_disk_recovery(worktree::CleanupPreviewRegistry::shared(),
                                                          debug_session_id);
          },
          arg<std::string>("debugSessionId")),
      // cargo may run for up to 10 s: never on the calling thread.
      blocking_command(
          "find_latest_build_artifact",
          [](const std::string& project_path) { return terminal::find_latest_build_artifact(project_path); },
          arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
