// The activity history of git operations: storing a record per operation
// and listing a repository's records.

#include <cstdint>
#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "core/time/clock.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/operations/git_operation_history.hpp"

namespace qz::subsystems {

ipc::Subsystem git_activity_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "git_activity"};
  subsystem.commands = {
      command(
          "record_git_operation",
          [](const agents::AppState& app, worktree::RecordGitOperationInput input) {
            return worktree::record_git_operation(*app.database, std::move(input), time::unix_millis());
          },
          state<agents::AppState>("state"), arg<worktree::RecordGitOperationInput>("input")),
      command(
          "list_git_operations",
          [](const agents::AppState& app, const std::string& project_path, std::optional<std::uint64_t> limit) {
            return worktree::list_git_operations(*app.database, project_path, limit);
          },
          state<agents::AppState>("state"), arg<std::string>("projectPath"), optional_arg<std::uint64_t>("limit")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
