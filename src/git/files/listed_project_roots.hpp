#pragma once
// The project roots that the file listings served this run: the folders the
// interface shows as projects. The file commands change the disk only
// beneath a project the core knows, and these are among them.

#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace qz::git {

class ListedProjectRoots {
 public:
  // Remembers the canonical form of an existing folder; anything else is
  // ignored.
  void remember(const std::filesystem::path& root);
  [[nodiscard]] std::vector<std::filesystem::path> roots() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> roots_;
};

// Process-wide: the listings and the file commands are arms of one
// interface.
ListedProjectRoots& listed_project_roots();

}  // namespace qz::git
