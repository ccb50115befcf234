/*
 * Collects the managed worktree roots from the environment, the storage settings and the default
 * root, dropping empty and repeated ones while keeping first-seen order.
 */
#include "worktree/quarantine/managed_roots.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/utf8.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "settings/narrow_readers.hpp"

namespace qz::worktree {

std::vector<std::filesystem::path> managed_worktree_roots(const std::filesystem::path& /*project*/) {
  const std::optional<std::filesystem::path> fallback = git::default_worktree_root();
  std::vector<std::filesystem::path> roots;
  // Compares normalized forms but stores the path as given: "/a/x/../b" after "/a/b" is a repeat.
  // The comparison is purely textual, so links are not resolved.
  auto add = [&roots](const std::optional<std::filesystem::path>& root) {
    if (!root || root->empty()) return;
    const auto normal = root->lexically_normal();
    const bool seen = std::any_of(roots.begin(), roots.end(),
                                  [&normal](const auto& known) { return known.lexically_normal() == normal; });
    if (!seen) roots.push_back(*root);
  };
  // A value that is not valid UTF-8 is treated as unset, and the settings are read instead.
  const char* home = std::getenv(git::kQuillarborHomeEnv);
  if (home != nullptr && is_valid_utf8(home)) {
    add(fallback);
    return roots;
  }
  const settings::WorktreeStorageSettings storage = settings::read_isolated_worktree_storage_settings();
  add(storage.isolated_worktree_root ? std::optional<std::filesystem::path>(*storage.isolated_worktree_root) : fallback);
  for (const auto& root : storage.managed_worktree_roots) add(std::filesystem::path(root));
  add(fallback);
  return roots;
}

}  // namespace qz::worktree
