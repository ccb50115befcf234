#pragma once
// Merging a reviewed session branch into its base branch without ever
// leaving a half-merged checkout: the merge commit (base head first, source
// tip second; never a fast-forward) is built as objects while the checkout
// is untouched, the boundary is proven once more under the checkout
// identity lock, the lock is let go for the compare-and-swap "update-ref"
// of the base branch (git refuses to move a checked-out branch while
// HEAD.lock exists), and then, under the lock again, a checkout on the base
// branch is brought from the old head to the merge with "read-tree -m -u".
// An edit that appeared in between, a failed sync or a lost lock moves the
// branch back by the reverse compare-and-swap and keeps every file as it
// is. Conflicts end the merge before any ref moves. The source branch and
// its worktree are never written.
//
// Blocking: the caller holds the worktree lifecycle lock for the whole call.

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "git/handover/handover_merge_reconcile.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct GuardedHandoverMergeRequest {
  std::string source_branch;
  std::string source_tip;
  std::string expected_base_branch;
  std::string expected_base_head;
  // Called right after the base branch moved and before the checkout lock
  // is taken again: lets a test act in that gap.
  std::function<void()> after_ref_update = {};
};

Result<HandoverMergeResult, GitOpError> guarded_handover_merge(const std::filesystem::path& project,
                                                               const GuardedHandoverMergeRequest& request);

}  // namespace qz::git
