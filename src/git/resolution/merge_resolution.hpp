#pragma once
// Resolving a session's source branch against its base in the session's
// own worktree: the preparation merges the base head there without
// committing (after proving the worktree is exactly the reviewed source,
// clean, and the base unmoved); the finalization commits exactly the
// reviewed resolution tree as a merge of the source head and the base head,
// moves the source branch by compare-and-swap, clears git's merge record
// and proves a completed merge, moving the branch back and restoring the
// record when that proof fails. The base branch is never touched.
// Blocking; the checkout identity lock is taken only around the
// finalization's boundaries and never held across "git update-ref".

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/resolution/merge_resolution_state.hpp"

namespace qz::git {

Result<MergeResolutionState, GitOpError> prepare_merge_resolution_in_worktree(const std::filesystem::path& worktree,
                                                                              const MergeResolutionTarget& target);

struct MergeResolutionFinalization {
  MergeResolutionTarget target;
  std::string expected_resolution_tree;
  std::string message;
};

Result<MergeResolutionState, GitOpError> finalize_merge_resolution_in_worktree(
    const std::filesystem::path& worktree, const MergeResolutionFinalization& request);

}  // namespace qz::git
