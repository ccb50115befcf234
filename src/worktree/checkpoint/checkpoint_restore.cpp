/*
 * Takes a managed worktree back to the files of an earlier commit without dropping history: the
 * old tree is recorded as a new commit on top. restore_to_checkpoint drives the steps under the
 * repository lock: it refuses unsuitable worktrees, resolves the checkpoint, commits unsaved work,
 * and lets put_checkpoint_back write the files, commit and verify. With history A-B-C, going back
 * to A gives A-B-C-D, where D has the tree of A.
 */
#include "worktree/checkpoint/checkpoint_restore.hpp"

#include <array>
#include <mutex>
#include <string_view>

#include "core/white_space.hpp"
#include "git/guards/repository_lock.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/restore_index_from_tree.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

namespace checkpoint_restore_detail {

using Code = StudioRestoreCode;

// The git states that must be finished or cancelled before going back.
constexpr std::array<std::string_view, 4> kOperationHeads = {"MERGE_HEAD", "REBASE_HEAD", "CHERRY_PICK_HEAD",
                                                             "REVERT_HEAD"};

constexpr std::size_t kShortCommitLength = 8;

// Has to run before work is saved: "add -A" would mark conflicted files as resolved, and the
// commit would then record their conflict markers.
Result<void, StudioRestoreError> check_no_operation_in_progress(const std::filesystem::path& worktree) {
  for (const std::string_view head : kOperationHeads) {
    // With --quiet a missing ref gives a failed exit and no output, which is the normal case here.
    const auto found = git::run_git_text(worktree, {"rev-parse", "--verify", "--quiet", std::string(head)});
    if (found.success && !found.stdout_text.empty()) {
      return fail(studio_restore_refusal(Code::kOperationInProgress, std::string(head) + " exists"));
    }
  }
  // Conflicts can exist without any of the heads above, for example after a stash was applied with
  // conflicts.
  const auto unmerged = git::run_git_text(worktree, {"ls-files", "--unmerged"});
  if (unmerged.success && !unmerged.stdout_text.empty()) {
    return fail(studio_restore_refusal(Code::kOperationInProgress, "the index contains unmerged entries"));
  }
  return {};
}

// The full commit id of the checkpoint and of HEAD, and the checkpoint's tree.
struct ResolvedCheckpoint {
  std::string commit;
  std::string head;
  std::string tree;
};

Result<ResolvedCheckpoint, StudioRestoreError> resolve_checkpoint(const std::filesystem::path& worktree,
                                                                  std::string_view target) {
  // "--end-of-options": a checkpoint text that starts with "-" is a name,
  // never an option of rev-parse.
  const auto commit =
      git::run_git_text(worktree, {"rev-parse", "--verify", "--end-of-options", std::string(target) + "^{commit}"});
  if (!commit.success) return fail(studio_restore_refusal(Code::kUnknownTarget, commit.stderr_text));
  const auto head = git::git_stdout_trimmed(worktree, {"rev-parse", "HEAD"});
  if (!head) return fail(studio_restore_refusal(Code::kUnknownTarget, "this workspace has no commits yet"));
  const auto ancestor = git::run_git_text(worktree, {"merge-base", "--is-ancestor", commit.stdout_text, "HEAD"});
  if (!ancestor.success) {
    // Exit code 1 is git's plain answer "not an ancestor"; other failures mean the question could
    // not be answered and are reported as a git error.
    if (ancestor.exit_code == 1) {
      return fail(studio_restore_refusal(Code::kUnreachableTarget,
                                         commit.stdout_text + " is not an ancestor of " + *head));
    }
    return fail(studio_restore_git_failed("check that checkpoint's history", ancestor.stderr_text));
  }
  // The tree id is kept as the yardstick for two later comparisons: whether there is anything to
  // restore, and whether the restore commit holds the right files.
  auto tree = commit_tree_of(worktree, commit.stdout_text);
  if (!tree) return fail(studio_restore_refusal(Code::kUnknownTarget, commit.stdout_text + " has no tree"));
  return ResolvedCheckpoint{.commit = commit.stdout_text, .head = *head, .tree = std::move(*tree)};
}

Result<StudioRestoreResult, StudioRestoreError> put_checkpoint_back(const std::filesystem::path& worktree,
                                                                    const ResolvedCheckpoint& checkpoint) {
  // Loads the checkpoint into the index and the working files but leaves HEAD alone, so the commit
  // below gets the current HEAD as its parent. --reset does not stop at local changes, which is
  // why work is saved first.
  const auto read = git::run_git_checkout_files(worktree, {"read-tree", "--reset", "-u", checkpoint.commit},
                                                git::kGitLongLimit);
  if (!read.success) return fail(studio_restore_git_failed("put your files back", read.stderr_text));
  git::settle_index_after_filtered_write(worktree);
  const std::string message = "Went back to " + checkpoint.commit.substr(0, kShortCommitLength);
  const auto committed = git::run_git_text_with_limit(worktree, {"commit", "-m", message}, git::kGitLongLimit);
  if (!committed.success) return fail(studio_restore_git_failed("record the restore", committed.stderr_text));
  const auto new_head = git::git_stdout_trimmed(worktree, {"rev-parse", "HEAD"});
  if (!new_head) {
    return fail(studio_restore_git_failed("read the restored checkpoint",
                                          "HEAD did not resolve after the restore commit"));
  }
  // A commit hook can change what gets committed, so success of the commit alone does not prove
  // that the files match. An unreadable tree counts as a mismatch too.
  if (commit_tree_of(worktree, *new_head) != checkpoint.tree) {
    return fail(studio_restore_git_failed("verify the restored files", "expected tree " + checkpoint.tree));
  }
  return StudioRestoreResult{.new_sha = *new_head, .restored_from = checkpoint.commit};
}

}  // namespace checkpoint_restore_detail

// Two commits with equal tree ids hold the same files, whatever their history, so comparing these
// ids replaces comparing files. Empty when the revision does not resolve.
std::optional<std::string> commit_tree_of(const std::filesystem::path& worktree, const std::string& revision) {
  return git::git_stdout_trimmed(worktree, {"rev-parse", "--verify", "--end-of-options", revision + "^{tree}"});
}

// Takes no lock itself; restore_to_checkpoint calls it with the repository lock held. Ignored
// files are neither listed by the status call nor added, so they do not become part of the saved
// commit.
Result<void, StudioRestoreError> save_work_before_going_back(const std::filesystem::path& worktree) {
  const auto status = git::run_git_checkout_files(worktree, {"status", "--porcelain=v1", "--untracked-files=all"},
                                                  git::kGitReadLimit);
  if (!status.success) return fail(studio_restore_git_failed("check for unsaved work", status.stderr_text));
  if (status.stdout_text.empty()) return {};
  // Records what was staged before "add -A" changes the index, so that `failed` can hand this tree
  // to restore_index_from_tree when a later step goes wrong.
  const auto index_tree = git::git_stdout_trimmed(worktree, {"write-tree"});
  const auto failed = [&](std::string error) {
    return fail(studio_restore_git_failed("save your work before going back",
                                          git::restore_index_from_tree(worktree, index_tree, std::move(error))));
  };
  const auto added = git::run_git_checkout_files(worktree, {"add", "-A"}, git::kGitLongLimit);
  if (!added.success) return failed(added.stderr_text);
  // Exit 0 means the index equals HEAD. That can happen although status listed a file, for
  // instance when adding it only normalised line endings; a commit would then fail for lack of
  // changes.
  if (git::run_git_text(worktree, {"diff", "--cached", "--quiet"}).success) return {};
  const auto committed = git::run_git_text_with_limit(
      worktree, {"commit", "-m", "Saved your work before going back"}, git::kGitLongLimit);
  if (!committed.success) return failed(committed.stderr_text);
  return {};
}

Result<StudioRestoreResult, StudioRestoreError> restore_to_checkpoint(const std::string& worktree_path,
                                                                      const std::string& target) {
  using namespace checkpoint_restore_detail;
  const std::filesystem::path worktree = worktree_path;
  // Held to the end, whatever the outcome: no other guarded git write of
  // this repository, in any of its worktrees, runs in between.
  const auto repository = git::lock_repository_mutex(worktree);
  if (git::git_stdout_trimmed(worktree, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return fail(studio_restore_refusal(Code::kNotARepo));
  }
  if (!git::is_within_managed_worktree_roots(worktree) || !worktree::is_linked_worktree(worktree)) {
    return fail(studio_restore_refusal(Code::kNotAnIsolatedWorkspace));
  }
  QZ_TRY_VOID(check_no_operation_in_progress(worktree));
  // A view into `target`, which outlives its use in this call.
  const std::string_view trimmed = trim_white_space(target);
  if (trimmed.empty()) return fail(studio_restore_refusal(Code::kNoTargetSelected));
  // Resolved to a full id before work is saved, because the save may add a commit: a target such
  // as "HEAD~1" would name a different commit afterwards.
  QZ_TRY(const ResolvedCheckpoint checkpoint, resolve_checkpoint(worktree, trimmed));
  QZ_TRY_VOID(save_work_before_going_back(worktree));
  // Read after the save, since the saved commit may have changed HEAD's tree. If HEAD matched the
  // checkpoint but files were edited, the save makes the trees differ and the restore goes on.
  const auto head_tree = commit_tree_of(worktree, "HEAD");
  if (!head_tree) return fail(studio_restore_git_failed("read this workspace's current files", "HEAD has no tree"));
  // With equal trees the restore commit would have no changes, and git would refuse to make it.
  if (*head_tree == checkpoint.tree) return fail(studio_restore_refusal(Code::kNothingToRestore));
  return put_checkpoint_back(worktree, checkpoint);
}

}  // namespace qz::worktree
