#pragma once
// The check a handover makes of its target worktree before it continues
// there: HEAD is exactly the commit the caller saw, contains the required
// commit, and holds the handover artifact byte for byte as the artifact
// commit does (the same blob at the same valid path). Reads only. Blocking
// (git): call from the blocking pool.

#include <string>

#include "core/result.hpp"
#include "git/records/branch_previews.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::merge_integration {

struct HandoverTargetRequest {
  std::string worktree_path;
  std::string expected_head;
  std::string required_ancestor;
  std::string artifact_commit_sha;
  std::string artifact_relative_path;
};

// stalePreview "The handover target HEAD changed: expected {e}, found {h}.",
// unmergedBranch "The handover target does not contain the required commit
// {c}.", the artifact path's refusals, stalePreview "The handover target's
// artifact differs from the artifact commit.", git
// failures as unknown with git's text as raw.
Result<git::HandoverTargetVerification, git::GitOpError> verify_handover_target(const HandoverTargetRequest& request);

}  // namespace qz::merge_integration
