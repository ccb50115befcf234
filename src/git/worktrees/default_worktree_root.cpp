/*
 * Derives the default worktree folder from environment variables and decides containment by
 * comparing resolved paths. The form without arguments hands the process environment to the lookup
 * form, and the managed check tries that root before it turns to the roots from the settings.
 */
#include "git/worktrees/default_worktree_root.hpp"

#include <cstdlib>
#include <system_error>

#include "git/worktrees/managed_worktree_path.hpp"

namespace qz::git {

std::optional<std::filesystem::path> default_worktree_root(const WorktreeEnvLookup& getenv) {
  if (const char* home = getenv(kQuillarborHomeEnv); home != nullptr) {
    // A variable that is set but empty ends here as well, since its first character is the
    // terminator; HOME is not tried instead.
    if (*home != '/') return std::nullopt;
    return std::filesystem::path(home) / "worktrees";
  }
  const char* user_home = getenv("HOME");
  if (user_home == nullptr || *user_home != '/') return std::nullopt;
  return std::filesystem::path(user_home) / ".quillarbor" / "worktrees";
}

std::optional<std::filesystem::path> default_worktree_root() {
  return default_worktree_root([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  std::error_code error;
  const auto canonical_path = std::filesystem::canonical(path, error);
  if (error) return false;
  const auto canonical_root = std::filesystem::canonical(root, error);
  if (error) return false;
  auto p = canonical_path.begin();
  for (auto r = canonical_root.begin(); r != canonical_root.end(); ++r, ++p) {
    // /a/bc is outside /a/b because "bc" and "b" differ as whole names, while a path equal to the
    // root counts as within.
    if (p == canonical_path.end() || *p != *r) return false;
  }
  return true;
}

bool is_within_managed_worktree_roots(const std::filesystem::path& path) {
  if (const auto root = default_worktree_root(); root && path_is_within(path, *root)) return true;
  // Once QUILLARBOR_HOME is set, even to a value that yields no root, the roots from the settings
  // are not consulted.
  if (std::getenv(kQuillarborHomeEnv) != nullptr) return false;
  std::error_code error;
  const auto canonical_path = std::filesystem::canonical(path, error);
  return !error && is_managed_worktree_path(canonical_path);
}

}  // namespace qz::git
