/*
 * Settles a merge intent in two stages. Under the repository mutex it checks the checked-out
 * branch and both recorded commits, clears what a killed run left, then judges by ancestry whether
 * HEAD already holds the merge. Those checks return a result or a refusal, except in one case:
 * HEAD is still the target and the source is not contained in it. Control then leaves the locked
 * block and hands the four intent fields to merge_reviewed_branch, which performs the merge.
 */
#include "git/merge/merge_intent_recovery.hpp"

#include <fmt/format.h>

#include <mutex>

#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/merge/interrupted_merge_leftovers.hpp"
#include "git/merge/reviewed_merge.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

// The placeholders are numbered because both branch names appear twice: for source "feat" and
// target "main", {0} and {1} fill the subject "Merge feat into main" and the trailer
// "Quillarbor-Merge: feat -> main". The last paragraph keeps the "Key: value" shape of git
// trailers, so the blank line before it must stay.
std::string recovered_merge_message(const MergeIntent& intent) {
  return fmt::format(
      "Merge {0} into {1}\n"
      "\n"
      "Re-applied by Quillarbor while reconciling a durable orchestration\n"
      "merge intent whose result was never recorded. The merge is pinned to\n"
      "the exact reviewed parents below, so recovery cannot integrate a\n"
      "different tree than the one that was approved.\n"
      "\n"
      "Quillarbor-Merge: {0} -> {1}\n"
      "Quillarbor-Merge-Source: {2}\n"
      "Quillarbor-Merge-Target: {3}\n"
      "Quillarbor-Recovery: reconciled orchestration merge intent",
      intent.source_branch, intent.target_branch, intent.source_sha, intent.target_sha);
}

Result<GitOpResult, GitOpError> recover_merge_intent(const std::filesystem::path& folder, const MergeIntent& intent) {
  using Kind = GitOpErrorKind;
  {
    // Released at the end of this block, before merge_reviewed_branch locks the same mutex; a
    // non-recursive mutex still held there would block this thread forever.
    std::unique_lock repository(repository_mutex_for(folder));
    QZ_TRY_VOID(require_work_tree(folder));
    // With -q, symbolic-ref fails quietly when HEAD names a commit instead of a branch, which
    // gives the empty optional tested next.
    auto current = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
    if (!current) {
      return fail(build_git_failure(Kind::kDetachedHead,
                                    "Cannot reconcile the orchestration merge from a detached HEAD."));
    }
    if (*current != intent.target_branch) {
      return fail(build_git_failure(Kind::kStalePreview,
                                    "The merge destination branch changed while recovering a durable merge intent.",
                                    fmt::format("expected {}, found {}", intent.target_branch, *current)));
    }
    // Both commits must exist before the clean-up, which lists their trees. The ^{commit} suffix
    // also rejects an id that exists but cannot be peeled to a commit.
    for (const auto& [role, sha] : {std::pair{"source", &intent.source_sha}, std::pair{"target", &intent.target_sha}}) {
      if (!run_git_text(folder, {"cat-file", "-e", "--end-of-options", *sha + "^{commit}"}).success) {
        return fail(build_git_failure(Kind::kStalePreview,
                                      "The durable merge proof references a commit that is no longer available.",
                                      fmt::format("missing {} commit {}", role, *sha)));
      }
    }
    auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
    if (!head) return fail(unknown_git_failure("Cannot read the merge destination while reconciling.", ""));
    // A run of this merge killed half-way leaves git's lock, half-written
    // files or its merge state; they go first, or the checkout stays
    // unusable and the merge performed again is refused as dirty.
    QZ_TRY_VOID(clear_interrupted_merge_leftovers(folder, intent, *head));
    // A commit counts as its own ancestor, so HEAD equal to `commit` is contained. A git run that
    // fails for another reason reads as not contained.
    const auto contains = [&](const std::string& commit) {
      return run_git_text(folder, {"merge-base", "--is-ancestor", "--end-of-options", commit, *head}).success;
    };
    const bool source_contained = contains(intent.source_sha);
    // With target T and source S, a HEAD at merge M of T and S contains both and is reported as
    // done, as is a later commit on top of M, whose own id then becomes new_sha. A commit made on
    // T without S contains only T and is refused.
    if (*head != intent.target_sha) {
      if (source_contained && contains(intent.target_sha)) {
        return GitOpResult{.message = "Recovered a merge that Git had already completed before the orchestration "
                                      "response was recorded.",
                           .new_sha = *head,
                           .branch = intent.target_branch};
      }
      return fail(build_git_failure(
          Kind::kStalePreview,
          "The destination history is ambiguous while recovering the orchestration merge. Review it before continuing.",
          fmt::format("head changed from {} without containing both frozen merge parents", intent.target_sha)));
    }
    // Nothing to merge and no commit made: no newSha, which the intent's
    // readers take as the target it already reached.
    if (source_contained) {
      return GitOpResult{.message = fmt::format("Branch \"{}\" was already contained in \"{}\".", intent.source_branch,
                                                intent.target_branch),
                         .branch = intent.target_branch};
    }
  }
  // The guarded merge takes the mutex again and re-checks the branch and
  // both tips, so a change made in between is refused there.
  return merge_reviewed_branch(folder, ReviewedMergeRequest{.source = intent.source_branch,
                                                            .expected_target = intent.target_branch,
                                                            .expected_source_sha = intent.source_sha,
                                                            .expected_target_sha = intent.target_sha,
                                                            .message = recovered_merge_message(intent),
                                                            .restore_on_conflict = true});
}

}  // namespace qz::git
