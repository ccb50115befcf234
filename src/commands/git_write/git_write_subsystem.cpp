// Guarded git writes started from the interface, and the recovery of a
// recorded git operation, which applies its stored undo token.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

#include "agents/claude_code/session/app_state.hpp"
#include "commands/git_write/guarded_git_frame.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "git/commit_all/commit_all_changes.hpp"
#include "git/undo/undo_git_operation.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/operations/git_operation_recovery.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::subsystems {
namespace git_write_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using git::GitOpResult;

// The two failures promise different things. A lock failure comes before the body runs, so nothing
// can have been committed; a stopped task may have got as far as the commit, so its text rules out
// only a merge.
constexpr commands::GuardedGitTexts kCommitTexts{
    .lock_failure = "Couldn't lock the checkout for this commit. Nothing was committed or merged.",
    .task_failure = "The commit task stopped before returning a result. Nothing was merged.",
    .receipt_label = "this commit",
};

// Only the lock failure says that nothing was changed, since a task that stopped midway may
// already have altered the checkout.
constexpr commands::GuardedGitTexts kUndoTexts{
    .lock_failure = "Couldn't lock the checkout for undo. Nothing was changed.",
    .task_failure = "The undo task stopped before returning a result.",
    .receipt_label = "Git undo",
};

// Takes no capability, so there is no receipt boundary to match, unlike the handover's checkpoint
// commit.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> git_commit(std::reference_wrapper<agents::AppState> app,
                                                                   std::string project_path, std::string message) {
  // The path is copied because the frame call needs it too, while the message has no other user
  // and is moved.
  auto body = [project_path, message = std::move(message)] { return git::commit_all_changes(project_path, message); };
  co_return co_await commands::run_guarded_git_write(app.get(), kCommitTexts, project_path, std::move(body));
}

// The token comes from the caller; recover_git_operation, by contrast, takes a record id and works
// from what was stored.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> undo_git_op_guarded(std::reference_wrapper<agents::AppState> app,
                                                                            std::string project_path,
                                                                            git::UndoToken token) {
  auto body = [project_path, token = std::move(token)] { return git::undo_git_operation(project_path, token); };
  co_return co_await commands::run_guarded_git_write(app.get(), kUndoTexts, project_path, std::move(body));
}

// Loads the record once more to learn its checkout, refuses while a
// supervised integration owns that checkout, then recovers it.
Result<GitOpResult, GitOpError> recover_recorded_operation(storage::Database& database, const std::string& project_path,
                                                           const std::string& record_id) {
  // Returns the load error at once if the record can't be read, so an unknown id never reaches the
  // ownership check or the undo.
  QZ_TRY(auto point, worktree::load_recovery_point(database, project_path, record_id));
  // Asks about the checkout stored in the record, not the path the caller sent, because the stored
  // one is where the undo will act. There is no capability to present here, so a refusal from the
  // guard is final.
  if (auto allowed = merge_integration::guard_repository_mutation(database, point.record.project_path);
      !allowed.has_value()) {
    return fail(GitOpError{GitOpErrorKind::kBranchMismatch,
                           "The supervised integration receipt no longer authorizes Git operation recovery. "
                           "Nothing was changed.",
                           allowed.error()});
  }
  // The undo step and the clock are passed in as functions, so the recovery code itself decides
  // when to apply the token and when to read the time.
  return worktree::recover_git_operation(database, project_path, record_id, &git::apply_undo_token,
                                         [] { return time::unix_millis(); });
}

// Doesn't use the guarded frame: it takes the lock, runs the pool task and maps the failures
// itself, because the checkout to check is known only after the record has been loaded.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> recover_git_operation(
    std::reference_wrapper<agents::AppState> app, std::string project_path, std::string record_id) {
  agents::AppState& state = app;
  // Taken before the record is read, so the load, the ownership check and the undo all happen
  // under one lock.
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(state);
  if (!lock.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't safely reserve this repository for recovery.",
                              lock.error()});
  }
  // `held` is never read; it is there so that the lock lives as long as the task. Left in the
  // coroutine frame, the guard would be released if the frame were destroyed while the pool thread
  // was still working. The shared pointer lets the closure be copied without needing a second
  // guard. Both texts are trimmed into owned strings, so " op-7 " looks up "op-7".
  auto task = [database = state.database, project = std::string(trim_white_space(project_path)),
               id = std::string(trim_white_space(record_id)),
               held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))] {
    return recover_recorded_operation(*database, project, id);
  };
  auto joined = co_await rt::run_blocking(std::move(task));
  // There are two layers of failure: this one means the task itself did not complete, while a
  // recovery that ran and failed is inside the joined value.
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't finish this recovery operation.",
                              joined.error().display()});
  }
  // Passes the inner Result on unchanged, so a refusal or a failed undo keeps its own kind and
  // message.
  co_return std::move(*joined);
}

}  // namespace git_write_detail

// Registers the three commands with the shared application state first, then the project path,
// then the one argument each has of its own; that order must follow the coroutines' parameters.
ipc::Subsystem git_write_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;
  const auto app_state = state<agents::AppState>("state");
  const auto project_path = arg<std::string>("projectPath");
  ipc::Subsystem subsystem{.name = "git_write"};
  subsystem.commands = {
      command("git_commit", &git_write_detail::git_commit, app_state, project_path, arg<std::string>("message")),
      command("undo_git_op_guarded", &git_write_detail::undo_git_op_guarded, app_state, project_path,
              arg<git::UndoToken>("token")),
      command("recover_git_operation", &git_write_detail::recover_git_operation, app_state, project_path,
              arg<std::string>("recordId")),
  };
  return subsystem;
}

}  // namespace qz::subsystems

#pragma GCC diagnostic pop
