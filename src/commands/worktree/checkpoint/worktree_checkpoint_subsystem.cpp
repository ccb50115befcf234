// Reverting a closed session's kept worktree to one of its own commits.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "project_context/session_touch_points.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/checkpoint/checkpoint_reset.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::subsystems {
namespace worktree_checkpoint_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using worktree::CheckpointResetRequest;

// The worktrees of live sessions that still run. A closed session stays in
// the registry with its worktree path, and the closed session being reset
// must not count as its own workspace's other owner.
std::vector<std::string> live_worktree_paths(agents::AppState& state) {
  std::vector<std::string> paths;
  auto live = state.live_sessions.lock();
  for (const auto& [id, session] : *live) {
    if (session.status != agents::LiveSessionStatus::kClosed && session.worktree_path) {
      paths.push_back(*session.worktree_path);
    }
  }
  return paths;
}

boost::asio::awaitable<Result<git::GitOpResult, GitOpError>> revert_worktree_checkpoint(
    std::reference_wrapper<agents::AppState> app, std::string session_id, std::string project_path,
    std::string worktree_path, std::string branch, std::string sha, std::string expected_head) {
  agents::AppState& state = app;
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate);
  if (!lock.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't lock the workspace for checkpoint reset.", lock.error()});
  }
  const std::string project_path_of = project_path;
  CheckpointResetRequest request{.session_id = std::move(session_id),
                                 .project_path = std::move(project_path),
                                 .worktree_path = std::move(worktree_path),
                                 .branch = std::move(branch),
                                 .sha = std::move(sha),
                                 .expected_head = std::move(expected_head)};
  auto rows = storage::list_session_rows(*state.database);
  if (!rows.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't verify the closed session that owns this workspace.",
                              rows.error().display()});
  }
  QZ_CO_TRY_VOID(worktree::check_checkpoint_owner(*rows, live_worktree_paths(state), request));
  // The lock travels with the reset and is released when it ends.
  auto reset = [request, database = state.database,
                held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))]()
      -> Result<git::GitOpResult, GitOpError> {
    if (auto allowed = merge_integration::guard_repository_mutation(*database, request.worktree_path);
        !allowed.has_value()) {
      return fail(GitOpError{GitOpErrorKind::kBranchMismatch,
                             "A supervised integration owns this workspace. The checkpoint was not reverted.",
                             allowed.error()});
    }
    return worktree::reset_worktree_to_checkpoint(request);
  };
  auto joined = co_await rt::run_blocking(std::move(reset));
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "The reset task could not be completed.",
                              joined.error().display()});
  }
  if (joined->has_value()) {
    co_await project_context::refresh_project_context(state.prompt_context_engine,
                                                      project_context::RefreshTrigger::kImmediate, project_path_of);
  }
  co_return std::move(*joined);
}

}  // namespace worktree_checkpoint_detail

ipc::Subsystem worktree_checkpoint_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  ipc::Subsystem subsystem{.name = "worktree_checkpoint"};
  subsystem.commands = {
      command("revert_worktree_checkpoint", &worktree_checkpoint_detail::revert_worktree_checkpoint,
              state<agents::AppState>("state"), arg<std::string>("sessionId"), arg<std::string>("projectPath"),
              arg<std::string>("worktreePath"), arg<std::string>("branch"), arg<std::string>("sha"),
              arg<std::string>("expectedHead")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
