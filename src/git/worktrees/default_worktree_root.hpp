#pragma once
// Where the application keeps session worktrees, and whether a path lies in
// one of its managed roots.
//
// The default root is "$QUILLARBOR_HOME/worktrees" when QUILLARBOR_HOME is
// set, else "$HOME/.quillarbor/worktrees". Both are read afresh on every
// call. There is no shared fallback: without an absolute QUILLARBOR_HOME
// (when set) or HOME there is no default root, rather than one in a folder
// every user can write to.

#include <filesystem>
#include <functional>
#include <optional>

namespace qz::git {

inline constexpr const char* kQuillarborHomeEnv = "QUILLARBOR_HOME";

using WorktreeEnvLookup = std::function<const char*(const char* name)>;

[[nodiscard]] std::optional<std::filesystem::path> default_worktree_root(const WorktreeEnvLookup& getenv);
// From the process environment.
[[nodiscard]] std::optional<std::filesystem::path> default_worktree_root();

// Both canonicalised (links resolved), then compared component by
// component; false when either cannot be canonicalised, so a path that does
// not exist is never within.
[[nodiscard]] bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Within the default root; or, when QUILLARBOR_HOME is not set, within the
// configured isolated root or one of the configured managed roots.
[[nodiscard]] bool is_within_managed_worktree_roots(const std::filesystem::path& path);

}  // namespace qz::git
