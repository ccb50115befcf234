#pragma once
// What a session's isolated worktree would contribute to its project:
// committed and uncommitted changes of tracked files and new untracked files,
// measured from where the worktree's history left the project's HEAD, each
// file with its old and new text. Never fails: a folder that is not a
// repository or a failing git command gives the empty result.
// Blocking: call from the blocking pool.

#include <filesystem>

#include "git/diffs/git_diff_result.hpp"

namespace qz::git {

// At most 50 files; the new side is read from the worktree folder only when
// it stays inside it (a symbolic link shows its target text, unfollowed).
[[nodiscard]] GitDiffResult read_worktree_diff(const std::filesystem::path& project,
                                               const std::filesystem::path& worktree);

}  // namespace qz::git
