/*
 * Deletes reviewed or integrated session branches and reclaims or rolls back their checkouts,
 * after comparing the repository with the commits the caller recorded. Each operation first runs
 * its checks, which return an error or a "not done" answer without changing anything, and then
 * makes its changes. Discarding a reviewed branch is the longest path: detach the checkout, delete
 * the ref, sweep the folder, and undo the earlier steps when a later one fails. Ref deletions pass
 * through one helper that names the expected old commit, which covers the gap between check and
 * deletion.
 */
#include "sessions/cleanup/checkout_cleanup.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "git/branch_writes/branch_writes.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "sessions/cleanup/integration_checks.hpp"
#include "sessions/cleanup/retained_checkout_rollback.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::sessions {
namespace checkout_cleanup_detail {

// The full name keeps git from resolving a tag or remote branch with the same short name: "topic"
// becomes "refs/heads/topic".
std::string branch_ref(const std::string& branch) { return "refs/heads/" + branch; }

// The deletion guard, then the branch tip read back and compared.
Result<void, std::string> check_reviewed_branch(const std::filesystem::path& repository, const std::string& branch,
                                                const std::string& expected) {
  // The guard's refusal is returned as it stands, before the tip is read.
  QZ_TRY_VOID(git::guard_branch_deletion(repository, branch));
  const auto tip =
      git::git_stdout_trimmed(repository, {"rev-parse", "--verify", "--end-of-options", branch_ref(branch)});
  if (!tip) return fail(std::string("The reviewed branch no longer exists."));
  // This is a plain text comparison, and rev-parse prints the full object id, so the caller must
  // have recorded the full id; an abbreviated one would never match.
  if (*tip != expected) {
    return fail(std::string("The branch received new commits after the preview. Refresh and confirm again."));
  }
  return {};
}

bool checkout_present(const std::filesystem::path& checkout) {
  struct stat info {};
  // stat follows links, so what counts is whether the link's target can be reached.
  return ::stat(checkout.c_str(), &info) == 0;
}

Result<void, std::string> check_managed_root(const std::filesystem::path& checkout) {
  // Callers run this before git changes anything in the checkout, so a path outside the managed
  // roots is refused while still untouched.
  if (!git::is_within_managed_worktree_roots(checkout)) {
    return fail(std::string("The checkout is outside the Quillarbor-managed worktree root."));
  }
  return {};
}

// `git update-ref -d`: git deletes the ref only while it still names `expected`.
git::GitTextOutput delete_branch_exactly(const std::filesystem::path& repository, const std::string& branch,
                                         const std::string& expected) {
  return git::run_git_text(repository, {"update-ref", "-d", "--end-of-options", branch_ref(branch), expected});
}

// Puts a retained checkout back on its branch at the reviewed commit; the
// results are not checked (the failure being reported stays the answer).
// `reset` refuses the end-of-options marker, so `commit` reaches it only as
// the branch tip git itself printed (a full object id, never an option), and
// the closing "--" keeps git from reading it as a path.
void reattach_checkout(const std::filesystem::path& checkout, const std::string& branch, const std::string& commit) {
  (void)git::run_git_text(checkout, {"symbolic-ref", "--end-of-options", "HEAD", branch_ref(branch)});
  (void)git::run_git_checkout_files(checkout, {"reset", "--hard", commit, "--"}, git::kGitReadLimit);
}

}  // namespace checkout_cleanup_detail

// The unnamed guard parameter is never read; asking for it makes a caller produce a lifecycle
// guard before the call compiles. Up to the detach each step is a check, so an early return leaves
// branch and checkout as they were, apart from the absent-folder case, where the ref is deleted
// straight away.
Result<void, std::string> discard_reviewed_branch(const worktree::WorktreeLifecycleGuard&,
                                                  const HeldRepositoryLock& repository_lock,
                                                  const ReviewedBranchDiscard& request) {
  using namespace checkout_cleanup_detail;
  // Runs ahead of the git reads, because the comparisons below mean little if another holder of
  // the repository lock can change things between them.
  expect_repository_lock_held(repository_lock, request.repository);
  const auto& commit = request.expected_branch_commit;
  QZ_TRY_VOID(check_reviewed_branch(request.repository, request.branch, commit));
  // The repository's own HEAD is compared as well as the branch: if the user has committed or
  // switched there since the preview, the discard is refused even though the branch itself has not
  // moved.
  const auto head = git::git_stdout_trimmed(request.repository, {"rev-parse", "HEAD"});
  if (!head) return fail(std::string("Current checkout has no commit to compare against."));
  if (*head != request.expected_head_commit) {
    return fail(std::string("Current checkout changed after the preview. Refresh and confirm again."));
  }

  // With no folder there is nothing to detach or sweep, so deleting the ref completes the discard.
  if (!checkout_present(request.checkout)) {
    const auto deleted = delete_branch_exactly(request.repository, request.branch, commit);
    if (!deleted.success) return fail(fmt::format("Couldn't delete the reviewed branch: {}", deleted.stderr_text));
    return {};
  }
  QZ_TRY_VOID(check_managed_root(request.checkout));
  const auto checkout_branch = git::git_stdout_trimmed(request.checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
  const auto checkout_head = git::git_stdout_trimmed(request.checkout, {"rev-parse", "HEAD"});
  // Both values are optional, so a detached HEAD or a failed read compares unequal and is refused.
  // For example, a checkout on the right branch name but at another commit fails the second half.
  if (checkout_branch != request.branch || checkout_head != commit) {
    return fail(std::string("The retained checkout changed after the preview. Refresh and confirm again."));
  }
  // Porcelain output is empty when git has nothing to report, so a single line is enough to
  // refuse. Listing all untracked files overrides a user setting that would hide them.
  const auto status = git::run_git_text(request.checkout, {"status", "--porcelain", "--untracked-files=all"});
  if (!status.success || !status.stdout_text.empty()) {
    return fail(std::string(
        "The retained checkout has uncommitted files. Commit or inspect them before discarding the branch."));
  }
  // `switch` rather than `checkout`: this git's `checkout --detach` refuses
  // the end-of-options marker.
  if (auto detached =
          git::run_git_checkout_files(request.checkout, {"switch", "--detach", "--end-of-options", commit}, git::kGitReadLimit);
      !detached.success) {
    return fail(fmt::format("Couldn't detach the retained checkout safely: {}", detached.stderr_text));
  }
  // The detach has to come first: update-ref would delete the ref even under an attached HEAD,
  // leaving the checkout on a branch that no longer exists. From here on a failure has something
  // to undo.
  if (auto deleted = delete_branch_exactly(request.repository, request.branch, commit); !deleted.success) {
    reattach_checkout(request.checkout, request.branch, commit);
    return fail(fmt::format("Couldn't delete the reviewed branch: {}", deleted.stderr_text));
  }
  // The user confirmed throwing the branch away: the checkout's content is
  // proven disposable, its merge state is not asked.
  if (worktree::sweep_session_checkout(request.repository, request.checkout) ==
      worktree::WorktreeSweepOutcome::kRemoved) {
    return {};
  }
  // Recreated only where no branch of that name appeared meanwhile (the
  // empty old value).
  (void)git::run_git_text(request.repository,
                          {"update-ref", "--end-of-options", branch_ref(request.branch), commit, ""});
  if (checkout_present(request.checkout)) reattach_checkout(request.checkout, request.branch, commit);
  return fail(std::string("The checkout could not be reclaimed, so the branch was restored."));
}

// The branch check runs even when the folder is gone, so a moved or missing branch is still
// reported instead of passing as "nothing to do". The branch itself is kept; the work on the
// folder is left to roll_back_retained_checkout.
Result<void, std::string> discard_retained_checkout_changes(const worktree::WorktreeLifecycleGuard&,
                                                            const HeldRepositoryLock& repository_lock,
                                                            const RetainedCheckoutDiscard& request) {
  using namespace checkout_cleanup_detail;
  expect_repository_lock_held(repository_lock, request.repository);
  QZ_TRY_VOID(check_reviewed_branch(request.repository, request.branch, request.expected_branch_commit));
  if (!checkout_present(request.checkout)) return {};
  QZ_TRY_VOID(check_managed_root(request.checkout));
  return roll_back_retained_checkout(request.checkout, request.branch, request.expected_branch_commit);
}

// The integration proof comes first, so the two kinds that leave the folder alone are also
// returned only for a branch whose integration was confirmed.
Result<ReleasedCheckout, std::string> release_integrated_checkout(const worktree::WorktreeLifecycleGuard&,
                                                                  const HeldRepositoryLock& repository_lock,
                                                                  const IntegratedCheckoutRelease& request) {
  using namespace checkout_cleanup_detail;
  expect_repository_lock_held(repository_lock, request.repository);
  QZ_TRY_VOID(verify_retained_branch_integration(request.repository, request.source_branch,
                                                 request.expected_source_commit, request.target_branch,
                                                 request.expected_target_commit));
  // Absence is tested before the other owner's claim, so a missing folder reports kAlreadyAbsent
  // even when retained_for_other_owner is set. In both early returns reclaim keeps its default,
  // kSkipped.
  if (!checkout_present(request.checkout)) return ReleasedCheckout{ReleasedCheckout::Kind::kAlreadyAbsent};
  if (request.retained_for_other_owner) return ReleasedCheckout{ReleasedCheckout::Kind::kRetainedForOtherOwner};
  const auto branch = git::git_stdout_trimmed(request.checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
  // A detached checkout has no branch name and is therefore refused here too.
  if (branch != request.source_branch) return fail(std::string("The isolated checkout branch changed before cleanup."));
  // kReclaimed says that reclaiming was attempted; whether the folder went is in the reclaim
  // outcome, which callers must read as well. The held lock is passed on because taking it again
  // would deadlock.
  return ReleasedCheckout{
      ReleasedCheckout::Kind::kReclaimed,
      worktree::reclaim_worktree_checkout_held(repository_lock, request.repository, request.checkout)};
}

// Uses false for "left in place" and an error for "could not tell", so callers must not treat
// false as a failure of git. The steps narrow down in order: not checked out, still present, at
// the expected commit, reached by HEAD or upstream, then deleted.
Result<bool, std::string> delete_branch_if_integrated(const worktree::WorktreeLifecycleGuard&,
                                                      const IntegratedBranchDeletion& request) {
  using namespace checkout_cleanup_detail;
  QZ_TRY(auto worktrees, worktree::list_worktree_registry(request.repository));
  for (const auto& entry : worktrees) {
    // update-ref does not look at worktrees, so a branch in use has to be ruled out here.
    if (entry.branch == request.branch) return false;
  }
  const auto present = git::run_git_text(
      request.repository, {"show-ref", "--verify", "--quiet", "--end-of-options", branch_ref(request.branch)});
  if (!present.success) {
    // show-ref --verify --quiet exits with 1 when the ref does not exist, which is the goal
    // already reached. Another exit code, or none at all, proves nothing about the ref and becomes
    // an error.
    if (present.exit_code == 1) return true;
    return fail(fmt::format("git show-ref could not verify exact branch presence: {}", present.stderr_text));
  }
  const auto tip = git::git_stdout_trimmed(request.repository,
                                           {"rev-parse", "--verify", "--end-of-options", branch_ref(request.branch)});
  // A ref that vanished after the show-ref call also ends here as false. With an expected commit
  // of a1 and a tip of b2, the branch stays.
  if (!tip || *tip != request.expected_branch_commit) return false;
  if (!worktree::commit_reached_by_head_or_upstream(request.repository, *tip)) return false;
  // The deletion names the same tip that was just proven integrated, so a commit added since then
  // makes git refuse instead of being lost.
  if (auto deleted = delete_branch_exactly(request.repository, request.branch, *tip); !deleted.success) {
    return fail(fmt::format("git update-ref refused exact branch deletion: {}", deleted.stderr_text));
  }
  return true;
}

}  // namespace qz::sessions
