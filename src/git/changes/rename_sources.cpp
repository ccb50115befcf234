/*
 * Turns selected paths into git's pathspec list, with one set dropping repeats across selected
 * paths and rename sources alike.
 */
#include "git/changes/rename_sources.hpp"

#include <algorithm>
#include <set>

namespace qz::git {

std::vector<std::string> expand_rename_sources(const std::vector<std::string>& paths,
                                               const std::vector<GitChangeEntry>& files) {
  std::vector<std::string> pathspecs;
  std::set<std::string> emitted;
  auto emit = [&](const std::string& path) {
    if (emitted.insert(path).second) pathspecs.push_back(path);
  };
  // With b renamed from a, selecting b then a gives b, a: the second a is already in the set.
  for (const std::string& path : paths) {
    emit(path);
    auto entry = std::ranges::find(files, path, &GitChangeEntry::path);
    if (entry != files.end() && entry->original_path) emit(*entry->original_path);
  }
  return pathspecs;
}

}  // namespace qz::git
