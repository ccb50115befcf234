#pragma once
// The destination of a merge just before it runs, and the proven way back
// to it when the merge fails without conflicts: first "git merge --abort",
// then "git reset --merge" to the snapshot's HEAD (only while HEAD and the
// branch are still the snapshot's), each followed by a proof that HEAD, the
// branch, the index tree and the whole working tree equal the snapshot and
// that no merge is pending. Never a hard reset. Blocking; the caller holds
// the repository mutex.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct MergeSnapshot {
  std::string head_sha;
  std::string index_tree;
  std::string worktree_tree;  // the whole working tree, written from a private index
  std::optional<std::string> branch;
};

// noCommits "The destination has no commit to merge into." or unknown when
// the index or the files cannot be captured.
Result<MergeSnapshot, GitOpError> capture_merge_snapshot(const std::filesystem::path& folder);

// Success when the checkout equals the snapshot; else a text naming what
// was expected and what was found.
Result<void, std::string> prove_exact_destination(const std::filesystem::path& folder, const MergeSnapshot& snapshot);

// A report of how the destination came back ("merge failed before changing
// the destination", "git merge --abort restored ...", "git reset --merge
// restored ..."), or why it could not be proven.
Result<std::string, std::string> restore_failed_merge(const std::filesystem::path& folder,
                                                      const MergeSnapshot& snapshot);

}  // namespace qz::git
