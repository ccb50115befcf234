/*
 * Two gatekeepers that turn interface text into paths the folder views can use. One asks the file
 * system for the real root, the other works on the text alone and never touches the disk, so an
 * accepted relative path may name nothing.
 */
#include "git/files/project_paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/io_error.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> resolve_project_root(std::string_view root_path) {
  // Must come before c_str(), which would cut the name at the NUL and check a shorter path.
  if (root_path.find('\0') != std::string_view::npos) return fail(std::string("Invalid project root"));
  const std::string root(root_path);
  struct stat info {};
  if (::stat(root.c_str(), &info) != 0) return fail("Project root does not exist: " + root);
  if (!S_ISDIR(info.st_mode)) return fail("Project root is not a directory: " + root);
  // Given a null buffer, realpath allocates the result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr), &std::free);
  if (!resolved) return fail("Cannot resolve project root: " + IoError::from_errno(errno).display());
  return std::filesystem::path(resolved.get());
}

Result<ProjectRelativePath, std::string> validate_project_relative_path(std::string_view text) {
  ProjectRelativePath relative;
  if (text.empty()) return relative;
  if (text.find('\0') != std::string_view::npos) return fail(std::string("Invalid project-relative path"));
  if (text.front() == '/') return fail(std::string("Project-relative path must not be absolute"));
  const auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    return fail(std::string("Project-relative path escapes the project root"));
  }
  bool first = true;
  // Each pass cuts one component off the front: "a//b/./c" yields a, b and c, and both path and
  // text end as "a/b/c".
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view component = text.substr(0, slash);
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (component.empty()) continue;
    if (component == ".") {
      // "./a" is refused here, while the dot in "a/./b" is skipped.
      if (first) return fail(std::string("Project-relative path must be normalized"));
      continue;
    }
    if (component == "..") return fail(std::string("Project-relative path escapes the project root"));
    first = false;
    relative.path /= std::string(component);
    if (!relative.text.empty()) relative.text += '/';
    relative.text += component;
  }
  return relative;
}

}  // namespace qz::git
