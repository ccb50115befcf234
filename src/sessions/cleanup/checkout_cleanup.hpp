#pragma once
// The guarded operations that remove a preserved session branch or its
// retained checkout, or throw away the checkout's uncommitted work, only
// while the repository is exactly in the state the user saw in the preview
// (or the integration recorded). Every expected commit is read again before
// any change; a mismatch refuses with a sentence ending "Refresh and confirm
// again."; every ref deletion names its expected old value, so that git
// itself refuses a concurrent change (`git update-ref -d <ref> <old>`).
//
// Blocking (git, file system): run on the blocking pool. The caller holds
// the worktree lifecycle lock and, where a request asks for it, the
// repository lock of the repository folder; both are handed in held (neither
// is re-entrant) and kept until the call returns.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "sessions/cleanup/held_repository_lock.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {
class WorktreeLifecycleGuard;
}

namespace qz::sessions {

struct ReviewedBranchDiscard {
  std::filesystem::path repository;
  std::string branch;
  std::string expected_branch_commit;
  // The repository's own HEAD as the preview saw it.
  std::string expected_head_commit;
  std::filesystem::path checkout;
};

// Deletes a preserved branch, first detaching and then reclaiming its
// retained checkout (when it still exists). A refused deletion re-attaches
// and resets the checkout; a failed reclaim recreates the branch at its
// commit and re-attaches the checkout. Texts: the deletion guard's, "The
// reviewed branch no longer exists.", "The branch received new commits after
// the preview. Refresh and confirm again.", "Current checkout has no commit
// to compare against.", "Current checkout changed after the preview. Refresh
// and confirm again.", "Couldn't delete the reviewed branch: {git}", "The
// checkout is outside the Quillarbor-managed worktree root.", "The retained
// checkout changed after the preview. Refresh and confirm again.", "The
// retained checkout has uncommitted files. Commit or inspect them before
// discarding the branch.", "Couldn't detach the retained checkout safely:
// {git}", "The checkout could not be reclaimed, so the branch was restored."
Result<void, std::string> discard_reviewed_branch(const worktree::WorktreeLifecycleGuard& lifecycle,
                                                  const HeldRepositoryLock& repository_lock,
                                                  const ReviewedBranchDiscard& request);

struct RetainedCheckoutDiscard {
  std::filesystem::path repository;
  std::string branch;
  std::string expected_branch_commit;
  std::filesystem::path checkout;
};

// Rolls the retained checkout back to the reviewed commit (nothing to do when
// it is gone). Texts: the deletion guard's, the branch tip check's, the
// managed-root refusal and the roll-back's.
Result<void, std::string> discard_retained_checkout_changes(const worktree::WorktreeLifecycleGuard& lifecycle,
                                                            const HeldRepositoryLock& repository_lock,
                                                            const RetainedCheckoutDiscard& request);

struct IntegratedCheckoutRelease {
  std::filesystem::path repository;
  std::string source_branch;
  std::string expected_source_commit;
  std::string target_branch;
  std::string expected_target_commit;
  std::filesystem::path checkout;
  bool retained_for_other_owner = false;
};

struct ReleasedCheckout {
  enum class Kind { kReclaimed, kAlreadyAbsent, kRetainedForOtherOwner };
  Kind kind = Kind::kReclaimed;
  // What reclaiming the checkout reported (kReclaimed only).
  worktree::WorktreeSweepOutcome reclaim = worktree::WorktreeSweepOutcome::kSkipped;
};

// Reclaims the checkout of a session whose branch was integrated, after the
// retained-branch proof. Texts: the proof's, "The isolated checkout branch
// changed before cleanup."
Result<ReleasedCheckout, std::string> release_integrated_checkout(const worktree::WorktreeLifecycleGuard& lifecycle,
                                                                  const HeldRepositoryLock& repository_lock,
                                                                  const IntegratedCheckoutRelease& request);

struct IntegratedBranchDeletion {
  std::filesystem::path repository;
  std::string branch;
  std::string expected_branch_commit;
};

// True when the branch is gone (already, or deleted now because its tip is
// contained in the repository's HEAD or upstream); false when it is checked
// out somewhere, moved, or not integrated. Texts: the worktree registry's,
// "git show-ref could not verify exact branch presence: {git}", "git
// update-ref refused exact branch deletion: {git}". Runs under the lifecycle
// lock alone.
Result<bool, std::string> delete_branch_if_integrated(const worktree::WorktreeLifecycleGuard& lifecycle,
                                                      const IntegratedBranchDeletion& request);

}  // namespace qz::sessions
