#pragma once
// Reading a repository's change list. Blocking: call from the blocking pool.
//
//   QZ_TRY(GitChanges changes, capture_git_state_proof(repo));  // git_changes.hpp

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_changes.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// The entries of "git status --porcelain=v2 -z" output, in git's order.
// Ordinary ("1"), rename/copy ("2", the source is the next record),
// conflicted ("u") and untracked ("?") records; anything else, and a record
// with too few fields, is skipped. Paths may hold spaces.
[[nodiscard]] std::vector<GitChangeEntry> parse_porcelain_v2_changes(std::string_view output);

// The change list of a repository and its proof, read until the
// repository held still (at most three attempts; then stalePreview "The
// repository kept changing while Git was refreshing. ..."). A failing
// status run is unknown "Couldn't read the working-tree changes."; a
// failing proof is its own error.
//
// In a work tree one status run serves both: the list, and the working
// tree's tree id taken from that listing (the tree a full "add -A"
// snapshot gives). HEAD (before it from the status, after it from git
// log) and the live index (its mark, git/snapshot/index_file_mark.hpp,
// before and after) must not move meanwhile; the staged identity is kept
// per index mark. Elsewhere two full proofs bracket the read.
Result<GitChanges, GitOpError> capture_git_state_proof(const std::filesystem::path& folder);
// The same for a work tree whose layout the caller discovered.
Result<GitChanges, GitOpError> capture_git_state_proof(const std::filesystem::path& folder,
                                                       const RepositoryLayout& layout);

// The body of get_git_changes: a folder outside any work tree (the .git
// folder too) is the empty list with isGitRepo false, not an error.
Result<GitChanges, GitOpError> load_git_changes(const std::filesystem::path& folder);

}  // namespace qz::git
