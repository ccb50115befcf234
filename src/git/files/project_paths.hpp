#pragma once
// The two checks in front of every project folder view: the project root the
// interface names, and a path relative to it that must not leave it. Paths
// are taken as bytes: '\' is an ordinary byte of a name, nothing is folded.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// The canonical root (absolute, links resolved). "Invalid project root"
// (a NUL byte), "Project root does not exist: <root>", "Project root is not
// a directory: <root>", "Cannot resolve project root: <error>".
Result<std::filesystem::path, std::string> resolve_project_root(std::string_view root_path);

struct ProjectRelativePath {
  std::filesystem::path path;  // empty for the root itself
  std::string text;            // the components joined with '/'
  friend bool operator==(const ProjectRelativePath&, const ProjectRelativePath&) = default;
};

// Empty components are dropped ("a//b/" is "a/b"), a "." after the first
// component too. Refusals, the first that applies: "Invalid project-relative
// path" (a NUL byte), "Project-relative path must not be absolute",
// "Project-relative path escapes the project root" (a drive prefix such as
// "C:" or any ".."), "Project-relative path must be normalized" (a leading ".").
Result<ProjectRelativePath, std::string> validate_project_relative_path(std::string_view text);

}  // namespace qz::git
