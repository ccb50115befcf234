#pragma once
// Reading a repository's proof (see git_state_proof.hpp). Blocking: every
// git run goes through the contained runner; call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/records/git_op_error.hpp"
#include "git/snapshot/index_file_mark.hpp"

namespace qz::git {

// The identity of the staged selection: the output of "git write-tree", or,
// when that prints nothing (an index with unmerged entries), "unmerged:" and
// the SHA-256 of "git ls-files --stage -z". Fails (unknown, "Couldn't read
// the staged-file state.") only when ls-files cannot run either.
Result<std::string, GitOpError> read_index_tree_identity(const std::filesystem::path& folder);

// The staged identity of the live index at `index_file` with the mark the
// file had while it was read (absent without an index file). Kept per
// index and mark: asked again of an unchanged index, git does not run.
// When git rewrote the index while it read it (write-tree stores the
// subtrees it computed) it is read once more.
struct MarkedIndexIdentity {
  std::optional<IndexFileMark> mark;
  std::string identity;
};
Result<MarkedIndexIdentity, GitOpError> read_marked_index_identity(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& index_file);

// One proof: the working tree's tree id from a private index ("add -A"),
// HEAD, then the staged identity. Fails (unknown, "Couldn't capture a
// stable working-tree snapshot.") when the private tree cannot be built.
// In a work tree the tree comes from one status listing
// (git/snapshot/listed_worktree_tree.hpp).
Result<GitStateProof, GitOpError> compute_git_state_proof(const std::filesystem::path& folder);

// The error a proof whose working tree cannot be captured fails with.
[[nodiscard]] GitOpError worktree_snapshot_error();

}  // namespace qz::git
