#pragma once
// The managed worktree roots of a project, in the order removal and garbage
// collection visit them. Linux has no per-drive roots: a project's own
// default root is the default root.

#include <filesystem>
#include <vector>

namespace qz::worktree {

// With QUILLARBOR_HOME set: the default root alone. Otherwise, without
// repeats (component-wise equality, letter case kept): the configured
// isolated root (the default root when none), the configured managed roots
// in their stored order, the default root. Never fails.
[[nodiscard]] std::vector<std::filesystem::path> managed_worktree_roots(const std::filesystem::path& project);

}  // namespace qz::worktree
