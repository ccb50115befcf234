/*
 * Builds the record of a planned cherry-pick or revert and later carries out exactly that record.
 * The preview takes branch, HEAD and proof from one change set, adds the commit's summary and file
 * list, and returns them to the caller, who hands them back for the execution. The execution reads
 * the same things again, compares them with the record before git changes anything, and then
 * checks the resulting HEAD. The record is all that links the two calls, and each failed step
 * returns early as a GitOpError.
 */
#include "git/expert/commit_history_operation.hpp"

#include <fmt/format.h>

#include "git/expert/expert_guards.hpp"
#include "git/expert/history_readers.hpp"
#include "git/expert/sequencer_state.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace commit_history_detail {

struct OperationWords {
  const char* subcommand;
  const char* verb;
  const char* preview_phrase;
  GitSequencerKind sequencer;
};

// Anything but kRevert gets the cherry-pick words.
OperationWords words_of(CommitHistoryOperation operation) {
  if (operation == CommitHistoryOperation::kRevert) {
    return {"revert", "Reverted", "revert preview", GitSequencerKind::kRevert};
  }
  return {"cherry-pick", "Cherry-picked", "cherry-pick preview", GitSequencerKind::kCherryPick};
}

// An absent value prints as None and a present one in quotes, so a failed parent lookup cannot be
// mistaken for empty text.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// The new HEAD must be one commit on top of the reviewed HEAD, on the
// reviewed branch.
Result<std::string, GitOpError> prove_history_result(const std::filesystem::path& folder,
                                                     const CommitHistoryPreview& preview) {
  // HEAD is read back from the repository because a hook may have moved it during the run.
  auto new_head = git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD"});
  if (!new_head) {
    return fail(unknown_git_failure("Git completed the operation but its resulting commit is unavailable.",
                                    "HEAD missing after successful history operation"));
  }
  // The "^" suffix names the first parent. If that lookup fails, `parent` is empty and compares
  // unequal to the expected id, so it is refused below.
  auto parent = git_stdout_trimmed(folder, {"rev-parse", "--verify", "--end-of-options", *new_head + "^"});
  auto branch = checked_out_branch_name(folder);
  // With reviewed HEAD A, a result A-B passes because B's parent is A. If a hook commits C on top,
  // HEAD is C, its parent is B, and the result is refused.
  if (parent != preview.expected_head_sha || branch != preview.branch) {
    return fail(build_git_failure(
        GitOpErrorKind::kStalePreview,
        "Git hooks changed the reviewed history operation. Inspect the resulting branch before continuing.",
        fmt::format("expected parent {}, found {}", preview.expected_head_sha, debug_optional(parent))));
  }
  return std::move(*new_head);
}

}  // namespace commit_history_detail

// Takes no reservation, so the repository may change while this runs or after it returns; the
// stored proof lets the execution notice.
Result<CommitHistoryPreview, GitOpError> preview_commit_history_operation(const std::filesystem::path& folder,
                                                                          const std::string& commit_id,
                                                                          CommitHistoryOperation operation) {
  QZ_TRY(GitChanges changes, require_git_repository(folder));
  QZ_TRY_VOID(require_no_history_operation(folder));
  // Without a branch name there would be nothing to compare at execution or to put in the undo
  // token.
  if (!changes.branch) {
    return fail(build_git_failure(GitOpErrorKind::kDetachedHead,
                                  "Check out a local branch before changing commit history.", "HEAD is detached"));
  }
  // An unborn branch has a name but no commit. The dereference of `head_sha` below relies on this
  // check.
  if (!changes.head_sha) {
    return fail(build_git_failure(GitOpErrorKind::kBranchNotFound, "The current branch has no commit to update.",
                                  "HEAD is unborn"));
  }
  QZ_TRY(const std::string full_id, resolve_commit_id(folder, commit_id));
  QZ_TRY(ExpertCommitSummary commit, read_commit_summary(folder, full_id));
  // "--root" makes a commit without parents list its files, "--no-commit-id" keeps the id line out
  // of the entries, and "-z" ends paths with NUL, so unusual names arrive unquoted.
  QZ_TRY(ExpertFileList files,
         list_name_status_files(folder,
                                {"diff-tree", "--root", "--no-commit-id", "--name-status", "-r", "-M", "-z",
                                 "--end-of-options", full_id},
                                "Couldn't preview the selected commit's files."));
  // Worked out before `commit` is moved into the record below, which would leave its parent list
  // unusable. Two parents give true; one or none gives false.
  const bool merge_commit = commit.parent_oids.size() > 1;
  return CommitHistoryPreview{.operation = operation,
                              .commit = std::move(commit),
                              .files = std::move(files.files),
                              .files_truncated = files.truncated,
                              .merge_commit = merge_commit,
                              .branch = *changes.branch,
                              .expected_head_sha = *changes.head_sha,
                              .expected_proof = changes.proof};
}

// The checks run from the repository's state to the selected commit, and the single git write
// comes only after all of them have passed.
Result<GitOpResult, GitOpError> execute_commit_history_operation(const std::filesystem::path& folder,
                                                                 const CommitHistoryPreview& preview,
                                                                 CommitHistoryOperation operation) {
  using namespace commit_history_detail;
  const OperationWords words = words_of(operation);
  if (preview.operation != operation) return fail(stale_review_error(words.preview_phrase));

  // The reservation is not used by name again, but it must live until the function returns so that
  // the checks, the git run and the final proof fall under one hold.
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(GitChanges fresh, ensure_state_proof_unchanged(folder, preview.expected_proof));
  QZ_TRY_VOID(require_clean_working_tree(fresh.files, "changing commit history"));
  QZ_TRY_VOID(require_no_history_operation(folder));
  // Both fresh values are optional, and an empty one never equals the previewed text, so a HEAD
  // detached since the preview is refused here too.
  if (fresh.branch != preview.branch || fresh.head_sha != preview.expected_head_sha) {
    return fail(stale_review_error("current branch"));
  }
  QZ_TRY(const std::string full_id, resolve_commit_id(folder, preview.commit.oid));
  // The previewed id must resolve to itself; an abbreviation or a tag object's id would resolve to
  // different text and be refused.
  if (full_id != preview.commit.oid) return fail(stale_review_error("selected commit"));
  QZ_TRY(const ExpertCommitSummary commit, read_commit_summary(folder, full_id));
  if (commit != preview.commit) return fail(stale_review_error("selected commit"));
  // Tested after the comparisons above, so a repository or commit that has changed is reported as
  // stale before the merge refusal is considered.
  if (preview.merge_commit) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName,
                                  "Merge commits require an explicit mainline parent and cannot be changed from this "
                                  "action.",
                                  "merge commit selected without a mainline parent"));
  }

  // The user's hooks run with the cherry-pick or revert they asked for.
  CheckoutRewriteRun run = run_checkout_rewrite(
      folder, {"-c", "core.editor=true", "-c", "commit.gpgsign=false", words.subcommand, "--end-of-options", full_id});
  // The run sets `true` as the editor, which exits at once and leaves the message as prepared, so
  // git does not wait for input. Signing is turned off for this run only.
  if (!run.output.success) {
    return fail(history_operation_failure(folder, words.sequencer, "apply", std::move(run.error_text)));
  }
  // A successful exit is not enough. When this check fails, git's commit already exists and the
  // caller gets an error without an undo token.
  QZ_TRY(std::string new_head, prove_history_result(folder, preview));
  // If HEAD went from A to B, `prev_sha` is A and `expected_sha` is B, so the token carries both
  // the commit to return to and the one that should still be checked out.
  return GitOpResult{
      .message = fmt::format("{} commit {} on branch '{}'.", words.verb, preview.commit.short_oid, preview.branch),
      .undo = UndoToken{.op = "commit",
                        .prev_branch = preview.branch,
                        .prev_sha = preview.expected_head_sha,
                        .branch_name = std::nullopt,
                        .undoable = true,
                        .expected_branch = preview.branch,
                        .expected_sha = new_head,
                        .branch_sha = std::nullopt},
      .new_sha = new_head,
      .branch = preview.branch};
}

}  // namespace qz::git
