#pragma once
// Reverting a closed session's kept worktree to an earlier commit of its own
// branch with `git reset --hard`. Because that destroys work, the caller
// must name the exact closed session, project, worktree, branch and the
// HEAD it reviewed, no other session may own the worktree, the target must
// be a managed linked worktree whose branch and HEAD have not moved, and
// the commit must be an ancestor of HEAD.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::worktree {

struct CheckpointResetRequest {
  std::string session_id;
  std::string project_path;
  std::string worktree_path;
  std::string branch;
  std::string sha;
  std::string expected_head;
};

// Whether two path texts name the same checkout: their canonical forms
// compared component by component, or, when either cannot be resolved, the
// texts byte for byte.
[[nodiscard]] bool same_checkout_path(const std::string& a, const std::string& b);

// The ownership checks against the stored sessions and the worktree paths of
// the live sessions (every live session counts as open).
Result<void, git::GitOpError> check_checkpoint_owner(const std::vector<storage::PersistedSession>& rows,
                                                     const std::vector<std::string>& live_worktree_paths,
                                                     const CheckpointResetRequest& request);

// The reset itself, under the repository's mutex; blocking (runs git).
Result<git::GitOpResult, git::GitOpError> reset_worktree_to_checkpoint(const CheckpointResetRequest& request);

}  // namespace qz::worktree
