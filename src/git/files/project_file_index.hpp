#pragma once
// The flat index of a project's files that the interface searches: from
// git (tracked and untracked files that are not ignored) when git can
// answer, else from a walk of the disk that leaves out the ignored names
// and every link. Blocking: call from the blocking pool.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::git {

inline constexpr std::uint64_t kProjectFileIndexMaxPaths = 100'000;

struct ProjectFileIndex {
  std::vector<std::string> paths;  // relative, '/'-joined, sorted by bytes, no duplicates
  bool truncated = false;          // more files existed than the effective limit
  friend bool operator==(const ProjectFileIndex&, const ProjectFileIndex&) = default;
};

// The effective limit is 1 for 0 and at most 100,000. The root's texts are
// those of resolve_project_root; the disk walk adds "Cannot read project
// directory: <error>" and "Cannot read project entry: <error>". A git
// failure only moves the index to the disk walk.
Result<ProjectFileIndex, std::string> read_project_file_index(const std::string& root_path, std::uint64_t limit);

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::ProjectFileIndex> {
  using R = git::ProjectFileIndex;
  static constexpr std::string_view name = "ProjectFileIndex";
  static constexpr auto fields = std::make_tuple(field("paths", &R::paths), field("truncated", &R::truncated));
};
