#pragma once
// Reading a repository's proof (see git_state_proof.hpp). Blocking: every
// git run goes through the contained runner; call from the blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The identity of the staged selection: the output of "git write-tree", or,
// when that prints nothing (an index with unmerged entries), "unmerged:" and
// the SHA-256 of "git ls-files --stage -z". Fails (unknown, "Couldn't read
// the staged-file state.") only when ls-files cannot run either.
Result<std::string, GitOpError> read_index_tree_identity(const std::filesystem::path& folder);

// One proof: the working tree's tree id from a private index ("add -A"),
// HEAD, then the staged identity. Fails (unknown, "Couldn't capture a
// stable working-tree snapshot.") when the private tree cannot be built.
Result<GitStateProof, GitOpError> compute_git_state_proof(const std::filesystem::path& folder);

}  // namespace qz::git
