#pragma once
// The first lines of up to five project files for the spec-writing agent.
// A path that resolves outside the project (through "..", an absolute path
// or a link) is refused and answered like a missing file. Blocking (files).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::documentation {

inline constexpr std::size_t kExcerptFileLimit = 5;
inline constexpr std::uint64_t kExcerptDefaultLines = 150;

struct ProjectFileExcerpt {
  std::string path;  // as requested
  bool found = false;
  std::optional<std::string> content;
  std::uint64_t total_lines = 0;
  bool truncated = false;
};

[[nodiscard]] std::vector<ProjectFileExcerpt> read_project_files(const std::string& project_path,
                                                                 const std::vector<std::string>& file_paths,
                                                                 std::optional<std::uint64_t> max_lines);

}  // namespace qz::documentation

template <>
struct qz::json::RecordTraits<qz::documentation::ProjectFileExcerpt> {
  using R = documentation::ProjectFileExcerpt;
  static constexpr std::string_view name = "ProjectFileExcerpt";
  static constexpr auto fields =
      std::make_tuple(field("path", &R::path), field("found", &R::found), field("content", &R::content),
                      field("totalLines", &R::total_lines), field("truncated", &R::truncated));
};
