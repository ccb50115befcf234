#pragma once
// The tree a merge of two commits produces, computed without touching the
// checkout, its index or any ref: "git merge-tree --write-tree" first, and
// when git answers that with nothing at all (an older git that does not
// know the option), the same merge in a throw-away index and work tree of
// its own ("merge-recursive" in a private 0700 folder, removed on every
// path). Either way the tree is confirmed by "rev-parse --verify" before it
// is returned. Only new objects are written. Blocking.
//
//   QZ_TRY(std::string tree, write_merge_tree(repo, {.source = tip, .destination = base_head}));

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct MergeTreeSides {
  std::string source;       // the commit merged in
  std::string destination;  // the commit merged into (our side)
  // The git program to run; the one on the search path when absent.
  std::optional<std::filesystem::path> program = std::nullopt;
};

// Overlapping changes: mergeConflict "Some changes overlap. The base
// checkout was not changed; the source worktree and branch were kept."
// with the conflicted paths in `files`; every other failure is unknown and
// says that no branch was changed.
Result<std::string, GitOpError> write_merge_tree(const std::filesystem::path& repository, const MergeTreeSides& sides);

}  // namespace qz::git
