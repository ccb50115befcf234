#pragma once
// Reads of the repository that count only when two consecutive reads
// agree (three attempts at most): the repository proof before a hunk is
// published, the HEAD commit and the working-tree tree after. Blocking
// (runs git).

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct HeadAndWorktree {
  std::optional<std::string> head;  // absent: no commit yet, or git failed
  std::string worktree_tree;        // tree id of the whole working tree, untracked files included

  friend bool operator==(const HeadAndWorktree&, const HeadAndWorktree&) = default;
};

// The working tree is hashed in a private index, never the live one.
// Failure: unknown "Couldn't capture a stable working-tree snapshot.", raw
// "temporary Git tree creation failed".
Result<HeadAndWorktree, GitOpError> capture_head_and_worktree(const std::filesystem::path& repo);

// Two agreeing captures; a failing capture ends it at once; three attempts
// without agreement: stalePreview "The repository kept changing while
// Quillarbor verified the hunk. ...".
Result<HeadAndWorktree, GitOpError> capture_stable_head_and_worktree(const std::filesystem::path& repo);

// Two agreeing proofs (compute_git_state_proof, compared by proof_matches);
// its failures pass through; three attempts without agreement: stalePreview
// "The repository kept changing while Git was refreshing. ...".
Result<GitStateProof, GitOpError> capture_stable_repository_proof(const std::filesystem::path& repo);

}  // namespace qz::git
