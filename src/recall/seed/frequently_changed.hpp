#pragma once
// Choosing the frequently changed files for the recall vault's starter manifest.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qz::recall {

struct FileChangeCount {
  std::string path;
  std::uint64_t count = 0;
  friend bool operator==(const FileChangeCount&, const FileChangeCount&) = default;
};

// Keeps, in input order, the files changed at least `minimum_count` times
// whose path is in `known_paths` exactly.
std::vector<FileChangeCount> retain_frequently_changed(const std::vector<FileChangeCount>& counts,
                                                       std::uint64_t minimum_count,
                                                       const std::set<std::string, std::less<>>& known_paths);

}  // namespace qz::recall
