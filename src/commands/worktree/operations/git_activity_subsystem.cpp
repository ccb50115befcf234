// The activity history of git operations: storing a record per operation
// and listing a repository's records. Each arm decodes its arguments and
// calls the worktree service, on the calling thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/operations/git_operation_history.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::subsystems {
namespace git_activity_detail {

using worktree::WorktreeService;

auto record_operation(WorktreeService& worktrees, worktree::RecordGitOperationInput input) {
  return worktrees.record_git_operation(std::move(input));
}

auto list_operations(WorktreeService& worktrees, const std::string& project_path,
                     std::optional<std::uint64_t> limit) {
  return worktrees.list_git_operations(project_path, limit);
}

}  // namespace git_activity_detail

ipc::Subsystem git_activity_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace git_activity_detail;

  const auto worktrees = state<WorktreeService>("worktrees");
  ipc::Subsystem subsystem{.name = "git_activity"};
  subsystem.commands = {
      command("record_git_operation", &record_operation, worktrees, arg<worktree::RecordGitOperationInput>("input")),
      command("list_git_operations", &list_operations, worktrees, arg<std::string>("projectPath"),
              optional_arg<std::uint64_t>("limit")),
  };
  subsystem.state = {ipc::managed_service<WorktreeService>(101, "WorktreeService")};
  return subsystem;
}

}  // namespace qz::subsystems
