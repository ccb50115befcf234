// The activity history of git operations: storing a record per operation
// and listing a repository's records. Each arm decodes its arguments and
// calls the worktree service, on the calling thread.

#include <cstdint>
#include <string>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/operations/git_operation_history.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::subsystems {
ipc::Subsystem git_activity_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using worktree::WorktreeService;

  const auto worktrees = state<WorktreeService>("worktrees");
  ipc::Subsystem subsystem{.name = "git_activity"};
  subsystem.commands = {
      command("record_git_operation", &WorktreeService::record_git_operation, worktrees,
              arg<worktree::RecordGitOperationInput>("input")),
      command("list_git_operations", &WorktreeService::list_git_operations, worktrees, arg<std::string>("projectPath"),
              optional_arg<std::uint64_t>("limit")),
  };
  subsystem.state = {ipc::managed_service<WorktreeService>("WorktreeService")};
  return subsystem;
}

}  // namespace qz::subsystems
