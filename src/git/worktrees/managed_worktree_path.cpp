/*
 * Decides whether a folder lies in a configured managed area by bringing both sides to a
 * comparable form and matching whole path components. The settings supply the list of roots, and
 * the first root that contains the folder settles the answer.
 */
#include "git/worktrees/managed_worktree_path.hpp"

#include <system_error>

#include "settings/narrow_readers.hpp"

namespace qz::git {

namespace managed_worktree_path_detail {

std::filesystem::path comparable_form(const std::filesystem::path& path) {
  std::error_code error;
  // Resolves the part of the path that exists and appends the rest, so a folder not yet created
  // can still be compared.
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return (error ? path.lexically_normal() : canonical).lexically_normal();
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    // "/work/root/" ends in an empty component, which would otherwise be compared with "a" in
    // "/work/root/a" and wrongly refuse it.
    if (r->empty() && std::next(r) == root.end()) return true;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace managed_worktree_path_detail

bool is_inside_any_root(const std::filesystem::path& path, const std::vector<std::string>& roots) {
  using namespace managed_worktree_path_detail;
  // A relative path would be resolved against the process's current folder, so it is never treated
  // as inside.
  if (path.empty() || !path.is_absolute()) return false;
  const auto candidate = comparable_form(path);
  for (const std::string& root : roots) {
    if (root.empty() || !std::filesystem::path(root).is_absolute()) continue;
    if (lies_inside(candidate, comparable_form(root))) return true;
  }
  return false;
}

bool is_managed_worktree_path(const std::filesystem::path& path) {
  auto storage = settings::read_isolated_worktree_storage_settings();
  std::vector<std::string> roots = std::move(storage.managed_worktree_roots);
  if (storage.isolated_worktree_root) roots.push_back(*storage.isolated_worktree_root);
  return is_inside_any_root(path, roots);
}

}  // namespace qz::git
