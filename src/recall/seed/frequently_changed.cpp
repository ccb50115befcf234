/*
 * Filters change counts down to the files that are both known and changed often enough, without
 * reordering them.
 */
#include "recall/seed/frequently_changed.hpp"

namespace qz::recall {

std::vector<FileChangeCount> retain_frequently_changed(const std::vector<FileChangeCount>& counts,
                                                       std::uint64_t minimum_count,
                                                       const std::set<std::string, std::less<>>& known_paths) {
  std::vector<FileChangeCount> kept;
  // With no known paths nothing could match, so the scan is skipped.
  if (known_paths.empty()) return kept;
  for (const auto& entry : counts) {
    if (entry.count >= minimum_count && known_paths.contains(entry.path)) kept.push_back(entry);
  }
  return kept;
}

}  // namespace qz::recall
