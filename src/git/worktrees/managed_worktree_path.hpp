#pragma once
// Whether a folder lies inside the application's managed worktree area: the
// isolated-worktree root of the settings and the managed roots they list.
// Until the worktree layer owns a root of its own, these are the only ones.

#include <filesystem>
#include <string>
#include <vector>

namespace qz::git {

// Pure form: `path` lies inside (or is) one of `roots`. Both sides are
// compared in their canonical form where they exist (links resolved), and
// component by component, so "/work/rootX" is not inside "/work/root".
[[nodiscard]] bool is_inside_any_root(const std::filesystem::path& path, const std::vector<std::string>& roots);

// The same against the roots read from the settings. Never fails: a folder
// is simply not managed when no root is configured.
[[nodiscard]] bool is_managed_worktree_path(const std::filesystem::path& path);

}  // namespace qz::git
