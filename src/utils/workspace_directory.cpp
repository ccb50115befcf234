/*
 * Turns a directory path into its canonical text. Existing directories go straight through
 * realpath; for an absolute path that does not exist yet, resolve_workspace_directory cleans the
 * path lexically, canonicalises the nearest existing ancestor and puts the missing names back
 * below it.
 */
#include "utils/workspace_directory.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/io_error.hpp"
#include "core/utf8.hpp"

namespace qz::utils {
namespace workspace_directory_detail {

namespace stdfs = std::filesystem;

Result<std::string, std::string> canonical_text(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free has to release it.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(to_valid_utf8(path) + " (" + IoError::from_errno(errno).display() + ")");
  return std::string(resolved.get());
}

bool is_directory_following_links(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_exists(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace workspace_directory_detail

Result<std::string, std::string> resolve_existing_directory(std::string_view path) {
  using namespace workspace_directory_detail;
  QZ_TRY(auto canonical, canonical_text(std::string(path)));
  if (!is_directory_following_links(canonical)) return fail(to_valid_utf8(canonical) + " is not a directory");
  return to_valid_utf8(canonical);
}

Result<std::string, std::string> resolve_workspace_directory(std::string_view path) {
  using namespace workspace_directory_detail;
  auto existing = resolve_existing_directory(path);
  if (existing.has_value()) return existing;
  const stdfs::path given{std::string(path)};
  // The path exists but was refused, for instance because it is a file, so the first error stands.
  if (path_exists(given)) return existing;
  const std::string shown = to_valid_utf8(path);
  if (!given.is_absolute()) return fail(shown + " is not an absolute path");

  // Lexical normalisation: the root, then the normal components.
  std::vector<stdfs::path> components;
  for (const auto& part : given.relative_path()) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/a/../.." pushes "a", pops it and then finds nothing left to remove.
      if (components.empty()) return fail(shown + " escapes its filesystem root");
      components.pop_back();
      continue;
    }
    components.push_back(part);
  }
  stdfs::path normalised = given.root_path();
  for (const auto& part : components) normalised /= part;

  // The first existing ancestor, and what lies below it (innermost last).
  stdfs::path current = normalised;
  std::vector<stdfs::path> missing;
  // With only /srv existing, "/srv/x/../new/sub" is tried as /srv/new/sub, /srv/new and /srv,
  // leaving missing = [sub, new]. If the normalised path itself exists, missing stays empty.
  while (!path_exists(current)) {
    if (components.empty()) return fail(to_valid_utf8(normalised.native()) + " has no existing directory ancestor");
    missing.push_back(components.back());
    components.pop_back();
    current = given.root_path();
    for (const auto& part : components) current /= part;
  }
  QZ_TRY(auto ancestor, canonical_text(current.native()));
  // The nearest existing ancestor may be a file, below which no directory can be made.
  if (!is_directory_following_links(ancestor)) return fail(to_valid_utf8(ancestor) + " is not a directory");
  stdfs::path resolved = ancestor;
  // Names were collected from the innermost outwards, so they are appended in reverse: new, then
  // sub.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return to_valid_utf8(resolved.native());
}

}  // namespace qz::utils
