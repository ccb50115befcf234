/*
 * Keeps a mutex-guarded set of canonical folder paths, so two spellings of one folder make one
 * entry, and hands out copies of it.
 */
#include "git/files/listed_project_roots.hpp"

#include <system_error>

namespace qz::git {

void ListedProjectRoots::remember(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(root, error);
  if (error || !std::filesystem::is_directory(canonical, error)) return;
  std::lock_guard lock(mutex_);
  roots_.insert(std::move(canonical));
}

std::vector<std::filesystem::path> ListedProjectRoots::roots() const {
  std::lock_guard lock(mutex_);
  return {roots_.begin(), roots_.end()};
}

ListedProjectRoots& listed_project_roots() {
  // Created on first use and not destroyed, so it stays usable while other statics are torn down
  // at exit.
  static auto* const roots = new ListedProjectRoots();
  return *roots;
}

}  // namespace qz::git
