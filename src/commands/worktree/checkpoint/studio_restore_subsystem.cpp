// Going back to an earlier checkpoint of an isolated session worktree.

#include <string>
#include <utility>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/checkpoint/studio_restore_turn.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {
namespace studio_restore_detail {

// The restore queues on the application's worktree lifecycle gate, held in
// the workspace write gate the session core hands out.
boost::asio::awaitable<Result<worktree::StudioRestoreResult, worktree::StudioRestoreError>> restore_turn(
    worktree::WorkspaceWriteGate& gate, std::string worktree_path, std::string target_sha) {
  co_return co_await worktree::studio_restore_turn(gate.lifecycle_gate(), std::move(worktree_path),
                                                   std::move(target_sha));
}

}  // namespace studio_restore_detail

ipc::Subsystem studio_restore_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "studio_restore"};
  subsystem.commands = {
      command("studio_restore_turn", &studio_restore_detail::restore_turn,
              state<worktree::WorkspaceWriteGate>("workspaceWriteGate"), arg<std::string>("worktreePath"),
              arg<std::string>("targetSha")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
