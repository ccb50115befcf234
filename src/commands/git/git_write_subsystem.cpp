// Guarded git writes started from the interface, and the recovery of a
// recorded git operation, which applies its stored undo token. Each runs on
// the workspace write gate (the database and the worktree lifecycle gate the
// session core hands out); the two commits also take the project-context
// engine, which they refresh once the commit is in.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/git/branch_merge_commands.hpp"
#include "commands/git/guarded_git_frame.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "git/amend/amend_head_message.hpp"
#include "git/branch_writes/branch_writes.hpp"
#include "git/commit_all/commit_all_changes.hpp"
#include "git/commit_selected/selected_commit.hpp"
#include "git/init/initialize_repository.hpp"
#include "git/merge_preview/branch_merge_preview.hpp"
#include "git/switch/branch_switch.hpp"
#include "git/switch/switch_preview.hpp"
#include "git/sync/branch_sync.hpp"
#include "git/sync/push_preview.hpp"
#include "ipc/blocking_command.hpp"
#include "git/undo/undo_git_operation.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "worktree/lock/workspace_write_gate.hpp"
#include "worktree/operations/git_operation_recovery.hpp"

namespace qz::subsystems {
namespace git_write_detail {

using git::GitOpError;
using git::GitOpErrorKind;
using git::GitOpResult;

// Texts for git_commit. The lock text can promise that nothing was committed because the frame
// returns it before the body is started. The task text promises less, since the body may already
// have been running when its task stopped. The non-null label is also what switches on the frame's
// supervised-integration check.
constexpr commands::GuardedGitTexts kCommitTexts{
    .lock_failure = "Couldn't lock the checkout for this commit. Nothing was committed or merged.",
    .task_failure = "The commit task stopped before returning a result. Nothing was merged.",
    .receipt_label = "this commit",
};

// The task text doesn't say that nothing was changed, unlike the lock text: by then the undo may
// have begun. Keep that difference when rewording.
constexpr commands::GuardedGitTexts kUndoTexts{
    .lock_failure = "Couldn't lock the checkout for undo. Nothing was changed.",
    .task_failure = "The undo task stopped before returning a result.",
    .receipt_label = "Git undo",
};

constexpr commands::GuardedGitTexts kAmendTexts{
    .lock_failure = "Couldn't lock the checkout to rewrite the commit message.",
    .task_failure = "The commit-message rewrite task stopped before returning a result.",
    .receipt_label = "this commit message rewrite",
};

constexpr commands::GuardedGitTexts kCreateBranchTexts{
    .lock_failure = "Couldn't lock the checkout for branch creation. Nothing was changed.",
    .task_failure = "The branch-creation task stopped before returning a result.",
    .receipt_label = "branch creation",
};

constexpr commands::GuardedGitTexts kDeleteBranchTexts{
    .lock_failure = "Couldn't lock the checkout for branch deletion. Nothing was changed.",
    .task_failure = "The branch-deletion task stopped before returning a result.",
    .receipt_label = "branch deletion",
};

constexpr commands::GuardedGitTexts kCommitSelectedTexts{
    .lock_failure = "Couldn't lock the checkout for this selected commit. Nothing was committed or merged.",
    .task_failure = "The selected commit task stopped before it returned a result. Nothing was merged.",
    .receipt_label = "this selected commit",
};

constexpr commands::GuardedGitTexts kSwitchBranchTexts{
    .lock_failure = "Couldn't lock the checkout for branch switching. Nothing was changed.",
    .task_failure = "The branch-switch task stopped before returning a result.",
    .receipt_label = "branch switch",
};

// "Nothing was sent" holds for the lock failure because publishing happens in the body, which
// needs the lock first. Once the task has been started that can't be promised, so the second text
// stays silent about it.
constexpr commands::GuardedGitTexts kPublishTexts{
    .lock_failure = "Couldn't lock the checkout before publishing. Nothing was sent.",
    .task_failure = "The branch-publication task stopped before returning a result.",
    .receipt_label = "branch publication",
};

constexpr commands::GuardedGitTexts kPushTexts{
    .lock_failure = "Couldn't lock the checkout before backing it up online. Nothing was sent.",
    .task_failure = "The push task stopped before returning a result.",
    .receipt_label = "Git push",
};

constexpr commands::GuardedGitTexts kPullTexts{
    .lock_failure = "Couldn't lock the checkout before getting online changes. Nothing was changed.",
    .task_failure = "The pull task stopped before returning a result.",
    .receipt_label = "Git pull",
};

// Commits the chosen paths under the guarded frame, then refreshes the project context. The
// strings, vectors and optionals are taken by value because the coroutine suspends while it waits
// for the lock and the body, and references to a caller's temporaries could dangle by then. The
// gate and engine come as reference wrappers, so both objects must outlive the call.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> git_commit_selected(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate,
    std::reference_wrapper<project_context::PromptContextEngine> context_engine, std::string project_path,
    std::string message, std::vector<std::string> selected_paths,
    std::optional<std::vector<git::WorktreeSourceChange>> reviewed_changes,
    std::optional<std::string> expected_snapshot, std::optional<std::string> expected_head) {
  // Everything but project_path is moved into the request. The path stays behind because the body,
  // the frame and the later refresh each need it.
  git::SelectedCommitRequest request{.message = std::move(message),
                                     .selected_paths = std::move(selected_paths),
                                     .reviewed_changes = std::move(reviewed_changes),
                                     .expected_snapshot = std::move(expected_snapshot),
                                     .expected_head = std::move(expected_head)};
  // The body owns its copies of the path and request, as it runs on a blocking pool thread while
  // this coroutine is suspended.
  auto body = [project_path, request = std::move(request)] { return git::commit_selected_paths(project_path, request); };
  auto committed =
      co_await commands::run_guarded_git_write(gate.get(), kCommitSelectedTexts, project_path, std::move(body));
  // A lock failure, an integration refusal, a stopped task and a failed commit all arrive here as
  // an error, and none of them triggers a refresh.
  if (committed.has_value()) {
    // shared_from_this gives the refresh a share in the engine's ownership, which requires that
    // the engine already be held by a shared_ptr. The refresh is awaited after the guarded frame
    // has finished, and its result is not used, so the caller still gets the commit's own answer.
    co_await project_context::refresh_project_context(context_engine.get().shared_from_this(),
                                                      project_context::RefreshTrigger::kDeferred, project_path);
  }
  co_return committed;
}

// Switches branch with the caller's expectations passed through untouched. An absent
// target_is_remote stays nullopt here, whereas switch_branch_preview turns it into false before
// calling git. The four expected hashes are neighbours of the same type, so swapping two of them
// would still compile.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> switch_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string name,
    std::optional<bool> target_is_remote, std::optional<std::string> expected_target_sha,
    std::optional<std::string> expected_source_head_sha, std::optional<std::string> expected_source_index_tree_sha,
    std::optional<std::string> expected_source_working_tree_sha, std::optional<git::BranchSwitchStrategy> strategy,
    std::optional<std::string> commit_message) {
  // Field names are spelled out, which keeps the look-alike hashes apart. Moving a string leaves
  // the parameter unspecified, so use the request, not the parameters, after this point.
  git::SwitchBranchRequest request{.name = std::move(name),
                                   .target_is_remote = target_is_remote,
                                   .expected_target_sha = std::move(expected_target_sha),
                                   .expected_source_head_sha = std::move(expected_source_head_sha),
                                   .expected_source_index_tree_sha = std::move(expected_source_index_tree_sha),
                                   .expected_source_working_tree_sha = std::move(expected_source_working_tree_sha),
                                   .strategy = strategy,
                                   .commit_message = std::move(commit_message)};
  auto body = [project_path, request = std::move(request)] { return git::switch_branch_in_checkout(project_path, request); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kSwitchBranchTexts, project_path, std::move(body));
}

// Runs the publish body with the lifecycle lock held and the integration check already passed. It
// takes no expected hashes, so the body gets nothing but the path to work from.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> publish_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path) {
  // The path is captured by copy, since the same variable is handed to the frame on the next line
  // for the integration check.
  auto body = [project_path] { return git::run_publish_locked(project_path); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kPublishTexts, project_path, std::move(body));
}

// Differs from publishing in the git call and the texts. The preview command git_push_preview is a
// separate call whose result isn't passed in here, so nothing in this signature ties the push to
// an earlier preview.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> git_push_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path) {
  auto body = [project_path] { return git::run_push_locked(project_path); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kPushTexts, project_path, std::move(body));
}

// The lock is held for the whole body, so other writes queued on the same lifecycle gate wait
// until the pull returns.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> git_pull_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path) {
  auto body = [project_path] { return git::run_pull_locked(project_path); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kPullTexts, project_path, std::move(body));
}

// expected_head and message are adjacent plain strings. The binding lists "expectedHeadSha" before
// "message" to match; if one side were reordered alone, the message would be used as the expected
// head without a compile error.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> amend_commit_message(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string expected_head,
    std::string message) {
  auto body = [project_path, expected_head = std::move(expected_head), message = std::move(message)] {
    return git::amend_head_message(project_path, expected_head, message);
  };
  co_return co_await commands::run_guarded_git_write(gate.get(), kAmendTexts, project_path, std::move(body));
}

// checkout is a plain bool that the caller must send, while the start point, its remote flag and
// its expected hash may be missing. They go on as nullopt, so any default is chosen by the git
// call and not here.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> create_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string name,
    std::optional<std::string> from_ref, bool checkout, std::optional<bool> from_ref_is_remote,
    std::optional<std::string> expected_start_sha) {
  git::CreateBranchRequest request{.name = std::move(name),
                                   .from_ref = std::move(from_ref),
                                   .checkout = checkout,
                                   .from_ref_is_remote = from_ref_is_remote,
                                   .expected_start_sha = std::move(expected_start_sha)};
  auto body = [project_path, request = std::move(request)] { return git::create_branch_in_checkout(project_path, request); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kCreateBranchTexts, project_path, std::move(body));
}

// The expected tip and target are optional and both strings, so their order must agree with the
// "expectedTip" and "expectedTarget" descriptors. force is forwarded as given; this function
// attaches no extra condition to it.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> delete_branch_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string name, bool force,
    std::optional<std::string> expected_tip, std::optional<std::string> expected_target) {
  git::DeleteBranchRequest request{.name = std::move(name),
                                   .force = force,
                                   .expected_tip = std::move(expected_tip),
                                   .expected_target = std::move(expected_target)};
  auto body = [project_path, request = std::move(request)] { return git::delete_branch_in_checkout(project_path, request); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kDeleteBranchTexts, project_path, std::move(body));
}

// Commits through commit_all_changes, which receives just the path and message: unlike
// git_commit_selected, there is no expected head or snapshot to compare against.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> git_commit(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate,
    std::reference_wrapper<project_context::PromptContextEngine> context_engine, std::string project_path,
    std::string message) {
  auto body = [project_path, message = std::move(message)] { return git::commit_all_changes(project_path, message); };
  auto committed = co_await commands::run_guarded_git_write(gate.get(), kCommitTexts, project_path, std::move(body));
  // Refreshing after a failure would do work for a commit that wasn't reported, so the error skips
  // straight to the return.
  if (committed.has_value()) {
    co_await project_context::refresh_project_context(context_engine.get().shared_from_this(),
                                                      project_context::RefreshTrigger::kDeferred, project_path);
  }
  co_return committed;
}

// The undo token comes from the caller. recover_git_operation, in contrast, is given a record id
// and passes the token-applying function down to the recovery code.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> undo_git_op_guarded(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, git::UndoToken token) {
  auto body = [project_path, token = std::move(token)] { return git::undo_git_operation(project_path, token); };
  co_return co_await commands::run_guarded_git_write(gate.get(), kUndoTexts, project_path, std::move(body));
}

// Loads the record once more to learn its checkout, refuses while a
// supervised integration owns that checkout, then recovers it.
Result<GitOpResult, GitOpError> recover_recorded_operation(storage::Database& database, const std::string& project_path,
                                                           const std::string& record_id) {
  // The path to guard is taken from the record, not from the caller. If project_path is /work/main
  // and the record names /work/feature, the question below is asked about /work/feature.
  QZ_TRY(auto point, worktree::load_recovery_point(database, project_path, record_id));
  // This check has to come before the recovery and inside the same locked task. Asking earlier,
  // without the lock, would let another holder of the lifecycle gate act between the answer and
  // the write.
  if (auto allowed = merge_integration::guard_repository_mutation(database, point.record.project_path);
      !allowed.has_value()) {
    return fail(merge_integration::receipt_no_longer_authorizes(std::move(allowed.error()), "Git operation recovery"));
  }
  // The caller's project_path and the record id are passed again, not the loaded point, which
  // served just the check above. The clock goes in as a function, so the time is read when the
  // recovery calls it and not when the task was queued.
  return worktree::recover_git_operation(database, project_path, record_id, &git::apply_undo_token,
                                         [] { return time::unix_millis(); });
}

// Writes out the steps of run_guarded_git_write instead of calling it. The frame would ask the
// integration question about the path the caller sent, but here the right checkout is known only
// after the record has been loaded, which recover_recorded_operation does inside the task.
boost::asio::awaitable<Result<GitOpResult, GitOpError>> recover_git_operation(
    std::reference_wrapper<worktree::WorkspaceWriteGate> gate, std::string project_path, std::string record_id) {
  auto lock = co_await worktree::acquire_worktree_lifecycle_lock(gate.get().lifecycle_gate());
  // Nothing has been loaded or changed at this point, so returning needs no clean-up. The lock's
  // own error is kept as the detail behind the fixed text.
  if (!lock.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't safely reserve this repository for recovery.",
                              lock.error()});
  }
  // The database lives as long as the process.
  auto task = [database = &gate.get().database(), project = std::string(trim_white_space(project_path)),
               id = std::string(trim_white_space(record_id)),
               held = std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*lock))] {
    // The captured held guard isn't named in this body, but it must stay in the capture list: it
    // keeps the lifecycle lock for as long as the task object exists. Without it the lock would
    // end with the coroutine's moved-from local and not cover the recovery.
    return recover_recorded_operation(*database, project, id);
  };
  // The answer has two layers. The outer one tells whether the task delivered a result, the inner
  // one is what the recovery itself returned.
  auto joined = co_await rt::run_blocking(std::move(task));
  if (!joined.has_value()) {
    co_return fail(GitOpError{GitOpErrorKind::kUnknown, "Couldn't finish this recovery operation.",
                              joined.error().display()});
  }
  // Takes off the outer layer. A missing record or an integration refusal is an inner error and
  // leaves through this line with its own text, not through the branch above.
  co_return std::move(*joined);
}

}  // namespace git_write_detail

// Assembles the subsystem from two kinds of binding. command entries point at coroutines that take
// the write gate and await its lock. blocking_command entries wrap plain functions, get decoded
// arguments alone and so don't queue on that gate.
ipc::Subsystem git_write_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  // A descriptor, not the gate itself: the handlers receive the object as a reference_wrapper when
  // they are called. The type given here must agree with that parameter.
  const auto write_gate = state<worktree::WorkspaceWriteGate>("workspaceWriteGate");
  const auto context_engine = state<project_context::PromptContextEngine>("promptContextEngine");
  const auto project_path = arg<std::string>("projectPath");
  ipc::Subsystem subsystem{.name = "git_write"};
  // Descriptors follow the handler's parameters one by one. For create_branch_guarded, "name",
  // "fromRef", "checkout", "fromRefIsRemote" and "expectedStartSha" fill the five parameters after
  // the path. The argument keys differ from the parameter names in places, as with
  // "expectedSourceSnapshotSha" for expected_snapshot, so check the position and not the spelling
  // when adding one.
  subsystem.commands = {
      command("git_commit", &git_write_detail::git_commit, write_gate, context_engine, project_path,
              arg<std::string>("message")),
      command("git_commit_selected", &git_write_detail::git_commit_selected, write_gate, context_engine, project_path,
              arg<std::string>("message"), arg<std::vector<std::string>>("selectedPaths"),
              optional_arg<std::vector<git::WorktreeSourceChange>>("reviewedChanges"),
              optional_arg<std::string>("expectedSourceSnapshotSha"), optional_arg<std::string>("expectedSourceHeadSha")),
      command("switch_branch_guarded", &git_write_detail::switch_branch_guarded, write_gate, project_path,
              arg<std::string>("name"), optional_arg<bool>("targetIsRemote"), optional_arg<std::string>("expectedTargetSha"),
              optional_arg<std::string>("expectedSourceHeadSha"), optional_arg<std::string>("expectedSourceIndexTreeSha"),
              optional_arg<std::string>("expectedSourceWorkingTreeSha"),
              optional_arg<git::BranchSwitchStrategy>("strategy"), optional_arg<std::string>("commitMessage")),
      blocking_command(
          "switch_branch_preview",
          [](const std::string& path, const std::string& name, std::optional<bool> remote) {
            // An omitted flag previews the name as a non-remote branch: nullopt becomes false,
            // while true and false pass unchanged.
            return git::preview_branch_switch(path, name, remote.value_or(false));
          },
          project_path, arg<std::string>("name"), optional_arg<bool>("targetIsRemote")),
      command("publish_branch_guarded", &git_write_detail::publish_branch_guarded, write_gate, project_path),
      command("git_push_guarded", &git_write_detail::git_push_guarded, write_gate, project_path),
      command("git_pull_guarded", &git_write_detail::git_pull_guarded, write_gate, project_path),
      command("amend_commit_message", &git_write_detail::amend_commit_message, write_gate, project_path,
              arg<std::string>("expectedHeadSha"), arg<std::string>("message")),
      command("create_branch_guarded", &git_write_detail::create_branch_guarded, write_gate, project_path,
              arg<std::string>("name"), optional_arg<std::string>("fromRef"), arg<bool>("checkout"),
              optional_arg<bool>("fromRefIsRemote"), optional_arg<std::string>("expectedStartSha")),
      command("delete_branch_guarded", &git_write_detail::delete_branch_guarded, write_gate, project_path,
              arg<std::string>("name"), arg<bool>("force"), optional_arg<std::string>("expectedTip"),
              optional_arg<std::string>("expectedTarget")),
      blocking_command(
          "git_init_repository", [](const std::string& path) { return git::initialize_repository(path); }, project_path),
      blocking_command(
          "merge_branch_preview",
          [](const std::string& path, const std::string& source) { return git::preview_branch_merge(path, source); },
          project_path, arg<std::string>("source")),
      blocking_command(
          "git_push_preview", [](const std::string& path) { return git::read_push_preview(path); }, project_path),
      blocking_command(
          "delete_branch_preview",
          [](const std::string& path, const std::string& name) { return git::inspect_branch_deletion(path, name); },
          project_path, arg<std::string>("name")),
      command("undo_git_op_guarded", &git_write_detail::undo_git_op_guarded, write_gate, project_path,
              arg<git::UndoToken>("token")),
      command("recover_git_operation", &git_write_detail::recover_git_operation, write_gate, project_path,
              arg<std::string>("recordId")),
      command("merge_branch_guarded", &commands::merge_branch_guarded, write_gate, project_path,
              arg<std::string>("source"), optional_arg<std::string>("expectedTarget"),
              optional_arg<std::string>("expectedSourceSha"), optional_arg<std::string>("expectedTargetSha"),
              optional_arg<std::string>("message")),
      command("verify_branch_integration", &commands::verify_branch_integration, write_gate, project_path,
              arg<std::string>("sourceBranch"), arg<std::string>("expectedSourceTip"), arg<std::string>("baseBranch")),
      command("delete_integrated_branch_guarded", &commands::delete_integrated_branch_guarded, write_gate,
              optional_arg<merge_integration::MergeIntegrationMutationCapability>("integrationCapability"),
              project_path, arg<std::string>("sourceBranch"), arg<std::string>("expectedSourceTip"),
              arg<std::string>("baseBranch")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
