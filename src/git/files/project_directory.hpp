#pragma once
// One folder of a project, as it stands on disk or as it was in a git tree,
// and the git runs behind the tree form. Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

struct ProjectDirectoryEntry {
  std::string name;           // ill-formed UTF-8 shown with U+FFFD
  std::string relative_path;  // from the project root, joined with '/'
  bool is_dir = false;
  std::optional<std::string> extension;  // files with an extension only
  friend bool operator==(const ProjectDirectoryEntry&, const ProjectDirectoryEntry&) = default;
};

// git <args> in `root` under the 10 s limit: its standard output, or
// "Git metadata command failed: <runner error | trimmed standard error>".
Result<std::string, std::string> run_git_metadata_command(const std::filesystem::path& root, const GitArgs& args);

// The entries of `relative_path` below `root_path`: folders first, then by
// fully lower-cased name (a capital I with a dot becomes "i" and a combining
// dot), then by exact name. Without `base_tree_sha` the folder
// on disk, reached without passing through any link ("Project-relative path
// traverses a symbolic link"); with it the folder in that git tree (40 or 64
// hex digits, "Invalid base tree SHA", "Base tree SHA does not identify a
// Git tree"). Ignored names and links are left out of both. The other texts
// are those of resolve_project_root, validate_project_relative_path,
// "Project-relative path is not a directory: <relative path>", "Cannot read
// project directory: <error>", "Cannot read project entry: <error>",
// "Git project prefix is not valid UTF-8" and run_git_metadata_command's.
Result<std::vector<ProjectDirectoryEntry>, std::string> read_project_directory(
    const std::string& root_path, const std::string& relative_path, const std::optional<std::string>& base_tree_sha);

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::ProjectDirectoryEntry> {
  using R = git::ProjectDirectoryEntry;
  static constexpr std::string_view name = "ProjectDirectoryEntry";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("relativePath", &R::relative_path), field("isDir", &R::is_dir),
                      field("extension", &R::extension).skip_if_none());
};
