// Reverting a closed session's kept worktree to one of its own commits.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/checkpoint/checkpoint_reset.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::subsystems {
namespace worktree_checkpoint_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using worktree::CheckpointResetRequest;

// The worktrees of live sessions that still run. A closed session stays in
// the registry with its worktree path, and the closed session being reset
// must not count as its own workspace's other owner.
std::vector<std::string> live_worktree_paths(agents::LiveSessions& live_sessions) {
  std::vector<std::string> paths;
  // The guard is a named local, so the session table stays locked for the whole loop and is
  // released on return. The paths are copied out, so the answer remains valid afterwards.
  auto live = live_sessions.lock();
  for (const auto& [id, session] : *live) {
    // A session counts only if it is not closed and has a worktree. With one running in /a, one
    // closed in /b and one running without a worktree, the answer is just /a.
    if (session.status != agents::LiveSessionStatus::kClosed && session.worktree_path) {
      paths.push_back(*session.worktree_path);
    }
  }
  return paths;
}

boost::asio::awaitable<Result<git::GitOpResult, GitOpError>> revert_worktree_checkpoint(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate,
    std::reference_wrapper<agents::LiveSessions> live_sessions,
    std::reference_wrapper<project_context::PromptContextEngine> context_engine, std::string session_id,
    std::string project_path, std::string worktree_path, std::string branch, std::string sha,
    std::string expected_head) {
  // Taken before the ownership checks, so what they find cannot be changed by another holder of
  // this lock before the reset runs.
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(gate.get().lifecycle_gate());
  if (!lock.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't lock the workspace for checkpoint reset.", lock.error()});
  }
  // Copied first, because the next statement moves project_path into the request and the refresh
  // at the end still needs it.
  const std::string project_path_of = project_path;
  CheckpointResetRequest request{.session_id = std::move(session_id),
                                 .project_path = std::move(project_path),
                                 .worktree_path = std::move(worktree_path),
                                 .branch = std::move(branch),
                                 .sha = std::move(sha),
                                 .expected_head = std::move(expected_head)};
  // Without the stored rows the owner cannot be established, so a failed read ends the command
  // before anything is touched.
  auto rows = storage::list_session_rows(gate.get().database());
  if (!rows.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't verify the closed session that owns this workspace.",
                              rows.error().display()});
  }
  // Returns the check's error at once if it refuses. The live paths are gathered here, under the
  // lifecycle lock; the session table itself is already unlocked again when the check runs.
  QZ_CO_TRY_VOID(worktree::check_checkpoint_owner(*rows, live_worktree_paths(live_sessions.get()), request));
  // The lock travels with the reset and is released when it ends; the
  // database lives as long as the process.
  auto reset = [request, database = &gate.get().database(),
                held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))]()
      -> Result<git::GitOpResult, GitOpError> {
    // Asked inside the task, directly before the reset, so time spent waiting for the blocking
    // pool does not make the answer stale. A refusal is reported as kBranchMismatch, unlike the
    // kUnknown failures around it.
    if (auto allowed = merge_integration::guard_repository_mutation(*database, request.worktree_path);
        !allowed.has_value()) {
      return fail(GitOpError{GitOpErrorKind::kBranchMismatch,
                             "A supervised integration owns this workspace. The checkpoint was not reverted.",
                             allowed.error()});
    }
    return worktree::reset_worktree_to_checkpoint(request);
  };
  // Moves the closure into the pool and the lifecycle guard with it, so from here on the lock no
  // longer hangs on this coroutine's frame.
  auto joined = co_await rt::run_blocking(std::move(reset));
  // There are two layers of result: the outer one tells whether the task completed, the inner one
  // is the reset's own answer. The inner one may be read only after this test.
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "The reset task could not be completed.",
                              joined.error().display()});
  }
  // Only a reset that succeeded changes what the project context should show. The refresh is
  // awaited before the answer, but its outcome does not alter that answer.
  if (joined->has_value()) {
    co_await project_context::refresh_project_context(context_engine.get().shared_from_this(),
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
  // The last six arguments are all strings, so their order must follow the function's parameters
  // exactly; exchanging sha and expectedHead, for example, would still compile.
  subsystem.commands = {
      command("revert_worktree_checkpoint", &worktree_checkpoint_detail::revert_worktree_checkpoint,
              state<worktree::WorkspaceWriteGate>("workspaceWriteGate"), state<agents::LiveSessions>("liveSessions"),
              state<project_context::PromptContextEngine>("promptContextEngine"), arg<std::string>("sessionId"),
              arg<std::string>("projectPath"), arg<std::string>("worktreePath"), arg<std::string>("branch"),
              arg<std::string>("sha"), arg<std::string>("expectedHead")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
