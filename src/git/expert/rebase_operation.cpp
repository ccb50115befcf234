/*
 * Previews a rebase of the current branch and later starts it from that preview. The preview
 * resolves the target, finds the merge base and lists the commits and files between it and HEAD.
 * The start takes the reservation first, then checks the state proof, the clean tree, the branch
 * and its protection, and rebuilds the preview to compare it with the reviewed one before git
 * runs. The rebase runs with `true` as editor, which exits at once, and with commit.gpgsign off,
 * so replayed commits are not signed even where the configuration sets it.
 */
#include "git/expert/rebase_operation.hpp"

#include <fmt/format.h>

#include "git/expert/expert_guards.hpp"
#include "git/expert/history_readers.hpp"
#include "git/expert/ref_comparison.hpp"
#include "git/expert/sequencer_state.hpp"
#include "git/guards/write_guards.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace rebase_operation_detail {

// Everything the user reviewed except the proof, which the start has
// already compared on its own.
bool same_reviewed_rebase(const GitRebasePreview& reviewed, const GitRebasePreview& rebuilt) {
  // The truncation flags count too: with 80 commits in range, a preview limited to 50 holds 50 and
  // a set flag, the rebuilt one 80 and no flag, so they differ.
  return reviewed.onto == rebuilt.onto && reviewed.branch == rebuilt.branch && reviewed.head_sha == rebuilt.head_sha &&
         reviewed.merge_base_oid == rebuilt.merge_base_oid && reviewed.commits == rebuilt.commits &&
         reviewed.commits_truncated == rebuilt.commits_truncated && reviewed.files == rebuilt.files &&
         reviewed.files_truncated == rebuilt.files_truncated && reviewed.protected_branch == rebuilt.protected_branch;
}

GitOpError protected_branch_error(const std::string& branch) {
  return build_git_failure(GitOpErrorKind::kProtectedBranch,
                           fmt::format("Branch '{}' is protected. Create a separate branch before rebasing.", branch),
                           "protected branch rebase refused");
}

}  // namespace rebase_operation_detail

Result<GitRebasePreview, GitOpError> build_rebase_preview(const std::filesystem::path& folder,
                                                          const ExpertRefTarget& onto, std::uint32_t max_commits) {
  QZ_TRY(GitChanges changes, require_git_repository(folder));
  QZ_TRY_VOID(require_no_history_operation(folder));
  if (!changes.branch) {
    return fail(build_git_failure(GitOpErrorKind::kDetachedHead, "Check out a local branch before rebasing.",
                                  "HEAD is detached"));
  }
  // An unborn branch has a name but no commit; the dereference below needs this test.
  if (!changes.head_sha) {
    return fail(build_git_failure(GitOpErrorKind::kBranchNotFound, "The current branch has no commits to rebase.",
                                  "HEAD is unborn"));
  }
  const std::string& head = *changes.head_sha;
  QZ_TRY(const std::string target, resolve_ref_target(folder, onto));
  GitTextOutput merge_base = run_git_text(folder, {"merge-base", "--end-of-options", head, target});
  // git merge-base exits with an error and prints nothing when the two histories share no commit.
  if (!merge_base.success || merge_base.stdout_text.empty()) {
    return fail(unknown_git_failure("The current branch and selected target do not share history.",
                                    std::move(merge_base.stderr_text)));
  }
  // The id is joined as it stands, so run_git_text must return it without a line feed. The range
  // also has to be built before merge_base_oid takes the text by move.
  const std::string range = merge_base.stdout_text + ".." + head;
  const std::string commits_failure = "Couldn't preview commits that the rebase would rewrite.";
  QZ_TRY(ExpertCommitList commits,
         list_range_commits(folder, range, effective_commit_limit(max_commits), commits_failure));

  // Diffing from the merge base, not from the target, leaves out what only the target side
  // changed.
  QZ_TRY(ExpertFileList files,
         list_name_status_files(folder, {"diff", "--name-status", "-M", "-z", "--end-of-options", range},
                                "Couldn't preview files that the rebase would rewrite."));
  const bool protected_branch = is_remote_default_branch(folder, *changes.branch);
  // The proof was read before the listings, so a change made while they ran is not covered by it
  // and can be noticed when the rebase starts.
  return GitRebasePreview{.onto = onto,
                          .branch = *changes.branch,
                          .head_sha = head,
                          .merge_base_oid = std::move(merge_base.stdout_text),
                          .commits = std::move(commits.commits),
                          .commits_truncated = commits.truncated,
                          .files = std::move(files.files),
                          .files_truncated = files.truncated,
                          .protected_branch = protected_branch,
                          .expected_proof = changes.proof};
}

Result<GitOpResult, GitOpError> start_git_rebase(const std::filesystem::path& folder,
                                                 const GitRebasePreview& preview) {
  using namespace rebase_operation_detail;
  // Held by this local until the function returns, so it covers the checks, the rebase and
  // finish_git_change alike.
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(GitChanges fresh, ensure_state_proof_unchanged(folder, preview.expected_proof));
  QZ_TRY_VOID(require_clean_working_tree(fresh.files, "rebasing"));
  QZ_TRY_VOID(require_no_history_operation(folder));
  if (fresh.branch != preview.branch || fresh.head_sha != preview.head_sha) {
    return fail(stale_review_error("rebase source branch"));
  }
  // The preview's flag comes from the caller and may be old; asking again catches a default branch
  // that changed since.
  if (preview.protected_branch || is_remote_default_branch(folder, preview.branch)) {
    return fail(protected_branch_error(preview.branch));
  }
  QZ_TRY(const std::string target, resolve_ref_target(folder, preview.onto));
  // Rebuilt with the largest list: a preview cut shorter than that shows
  // fewer commits than the rebase would replay, so it no longer matches.
  QZ_TRY(const GitRebasePreview rebuilt, build_rebase_preview(folder, preview.onto, kExpertCommitListLimit));
  if (!same_reviewed_rebase(preview, rebuilt)) return fail(stale_review_error("rebase preview"));

  // The user's hooks run with the rebase they asked for: a pre-rebase hook
  // that refuses stops it before anything moves.
  CheckoutRewriteRun run = run_checkout_rewrite(
      folder, {"-c", "core.editor=true", "-c", "commit.gpgsign=false", "rebase", "--end-of-options", target});
  if (!run.output.success) {
    return fail(history_operation_failure(folder, GitSequencerKind::kRebase, "start", std::move(run.error_text)));
  }
  return finish_git_change(folder, fmt::format("Rebased branch '{}' onto '{}'.", preview.branch, preview.onto.name));
}

}  // namespace qz::git
