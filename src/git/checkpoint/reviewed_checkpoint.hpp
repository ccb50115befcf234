#pragma once
// A reviewed source checkpoint: one commit on the checked-out branch whose
// tree is exactly the working tree the user reviewed (every file as
// "git add -A" would stage it) and whose only parent is the reviewed HEAD.
// It is built with "git commit-tree" (no hook runs, the index is not used),
// published with a compare-and-swap "git update-ref", then the index is
// set to the committed tree and branch, HEAD, index and working tree are
// proven together; a failed proof moves the branch back and restores the
// reviewed index. A repeated request whose commit was already made is
// recognised instead of committed twice.
//
// Takes the checkout identity lock around the re-checks and the index
// work, never across a branch update. The commit object is made while the
// re-check under the lock reads the checkout beside it. Blocking.

#include <filesystem>
#include <functional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct ReviewedCheckpointRequest {
  std::filesystem::path worktree;
  std::string branch;
  std::string expected_head;
  std::string expected_index_tree;
  std::string expected_worktree_tree;
  std::string message;
  // The caller read HEAD, branch, index tree and working tree itself a
  // moment ago, under the repository's mutex, and checked merge state and
  // conflict markers: the repeat of those checks before the commit object
  // is made is skipped. Nothing depends on it for safety: the checks under
  // the checkout lock prove all of them again before the branch moves.
  bool freshly_read = false;
  // A check of the caller's that still runs beside this write (the commit
  // of every change scans for conflict markers while the checkout is locked
  // and re-read): its answer is taken before the commit object is made, and
  // its refusal is the answer whatever this write found, as if it had been
  // taken before this write began. Empty: none.
  std::function<Result<void, GitOpError>()> caller_check = {};
};

Result<GitOpResult, GitOpError> save_reviewed_source_checkpoint(const ReviewedCheckpointRequest& request);

// The checkout must be on `branch` (byte for byte): detachedHead or
// branchMismatch otherwise.
Result<void, GitOpError> require_attached_session_branch(const std::filesystem::path& folder,
                                                         const std::string& branch);

}  // namespace qz::git
