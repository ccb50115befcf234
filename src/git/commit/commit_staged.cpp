/*
 * Commits the staged selection only if HEAD and the index identity still equal the values in the
 * request, then checks the result against the same tree. The order matters: the identity checks
 * come first, the index snapshot is taken just before git commit, and the tree proof follows it. A
 * failed commit needs only the index put back, while a commit with the wrong tree needs the branch
 * moved back as well. Both paths depend on the HEAD, ref and snapshot values read before the
 * commit.
 */
#include "git/commit/commit_staged.hpp"

#include "core/white_space.hpp"
#include "git/changes/state_proof.hpp"
#include "git/commit/commit_recovery.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

namespace {

GitOpError commit_moved_after_review() {
  return build_git_failure(GitOpErrorKind::kStalePreview,
                           "HEAD or the staged-file selection changed after review. Refresh Git and try again.");
}

// A hook may have changed the index before the commit failed, so the snapshot goes back even
// though no commit has to be undone. If that fails too, the raw text holds git's error and then
// the restore error, and the message warns about the staged files.
GitOpError recover_failed_commit(const IndexSnapshot& snapshot, std::string failure) {
  auto restored = restore_git_index(snapshot);
  if (restored.has_value()) return unknown_git_failure("Couldn't create the commit.", std::move(failure));
  return unknown_git_failure(
      "Couldn't create the commit, and Git couldn't restore the previous staged-file selection. Review staged "
      "changes before trying again.",
      failure + "\n" + restored.error());
}

// Exit 0 of "git diff --cached --quiet": nothing staged. Exit 1 without a
// word: staged changes exist.
Result<void, GitOpError> require_staged_changes(const std::filesystem::path& folder) {
  auto check = run_git_text(folder, {"diff", "--cached", "--quiet", "--exit-code"});
  if (check.success) {
    return fail(build_git_failure(GitOpErrorKind::kNothingToCommit, "There are no staged changes to commit."));
  }
  // A failing exit with error text is a git error, not a sign of staged changes, so it must not
  // let the commit through.
  if (!check.stderr_text.empty()) return fail(unknown_git_failure("Couldn't verify the staged changes.", check.stderr_text));
  return {};
}

// The staged identity read as the change list reads it, from a private copy
// of the index: a lock another git left on the live index then reaches the
// commit, which reports it, instead of passing for a changed selection.
Result<std::string, GitOpError> staged_identity(const std::filesystem::path& folder) {
  if (const auto layout = discover_work_tree(folder)) {
    QZ_TRY(MarkedIndexIdentity marked, read_marked_index_identity(folder, layout->index_file));
    return std::move(marked.identity);
  }
  // Without a discovered layout there is no index path to copy from, so the identity is read
  // through the folder instead.
  return read_index_tree_identity(folder);
}

}  // namespace

Result<GitOpResult, GitOpError> commit_staged(const std::filesystem::path& folder, const CommitStagedRequest& request) {
  // Held in this scope until the function returns, so the checks, the commit and any recovery
  // share one reservation.
  QZ_TRY(auto reservation, reserve_repository(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  const std::string message(trim_white_space(request.message));
  if (message.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "Add a short note about what you changed."));
  }
  // Both values are kept for the rollback: head is the commit to return to, and head_ref is the
  // branch to move, or empty when HEAD is detached.
  const auto head = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  const auto head_ref = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "HEAD"});
  // Both sides are optional: in a repository without commits, null equals null and passes, while
  // an expected null against an existing commit is refused.
  if (head != request.expected_head_sha) return fail(commit_moved_after_review());
  QZ_TRY(std::string index_identity, staged_identity(folder));
  if (index_identity != request.expected_index_tree_sha) return fail(commit_moved_after_review());
  if (request.amend && !head) {
    return fail(build_git_failure(GitOpErrorKind::kNothingToCommit, "There is no commit to amend yet."));
  }
  // This also applies to an amend, so an amend that would change only the message is refused.
  QZ_TRY_VOID(require_staged_changes(folder));
  // Taken after the last check, so the recovery below puts back the index as it was just before
  // git commit ran.
  QZ_TRY(IndexSnapshot snapshot, snapshot_git_index(folder));

  // The repository's hooks run inside the commit and share its ten seconds:
  // a hook that outlasts them ends the commit as a failed one.
  GitArgs commit_args{"commit"};
  if (request.amend) commit_args.emplace_back("--amend");
  commit_args.insert(commit_args.end(), {"-m", message});
  auto committed = run_git_user_write(folder, commit_args, kGitReadLimit);
  if (!committed.success) return fail(recover_failed_commit(snapshot, committed.stderr_text));

  const auto new_head = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  // The tree is looked up from the SHA just read rather than from HEAD, so the proof and the
  // rollback speak of the same commit.
  const auto committed_tree =
      new_head ? git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", *new_head + "^{tree}"}) : std::nullopt;
  // An unreadable commit or tree counts as unproven: an empty optional never equals the expected
  // string.
  if (!new_head || committed_tree != request.expected_index_tree_sha) {
    // The index is restored even when the ref could not be moved; the report needs both outcomes.
    auto rolled_back = roll_back_commit_ref(folder, head_ref, head, new_head);
    auto restored = restore_git_index(snapshot);
    return fail(report_hook_staged_files(request.expected_index_tree_sha, committed_tree, rolled_back, restored));
  }

  const auto branch = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  // For an amend, prev_sha is the commit that was replaced. A first commit has no earlier SHA, so
  // prev_sha is empty and undoable is false. On a detached HEAD the branch fields stay null.
  return GitOpResult{
      .message = request.amend ? "Amended the latest commit with the staged changes." : "Committed the staged changes.",
      .undo =
          UndoToken{
              .op = "commit",
              .prev_branch = branch,
              .prev_sha = head.value_or(""),
              .branch_name = std::nullopt,
              .undoable = head.has_value(),
              .expected_branch = branch,
              .expected_sha = new_head,
              .branch_sha = std::nullopt,
          },
      .new_sha = new_head,
      .branch = branch,
  };
}

}  // namespace qz::git
