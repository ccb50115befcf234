/*
 * Answers whether two paths name the same directory and whether one lies inside another. Text
 * comparison comes first because it needs no file system; resolving through symbolic links is the
 * second resort. A path that cannot be resolved gives no match rather than an error.
 */
#include "merge_integration/path_identity.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "git/runner/git_wrappers.hpp"

namespace qz::merge_integration {
namespace {

// Compares whole components, so "/r/app2" is not within "/r/app"; equal paths count as within.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto inner_normal = inner.lexically_normal();
  const auto outer_normal = outer.lexically_normal();
  auto outer_it = outer_normal.begin();
  auto inner_it = inner_normal.begin();
  for (; outer_it != outer_normal.end(); ++outer_it, ++inner_it) {
    // A trailing separator leaves an empty last component.
    if (outer_it->empty() && std::next(outer_it) == outer_normal.end()) return true;
    // If the inner path runs out first, it is a parent of the outer one.
    if (inner_it == inner_normal.end() || *inner_it != *outer_it) return false;
  }
  return true;
}

}  // namespace

// Equal texts match without a lookup, even if nothing exists there. Otherwise device and inode
// decide, so a symbolic link matches its target.
bool is_same_directory(std::string_view a, std::string_view b) {
  if (a == b) return true;
  struct stat first {};
  struct stat second {};
  if (::stat(std::string(a).c_str(), &first) != 0 || ::stat(std::string(b).c_str(), &second) != 0) return false;
  return S_ISDIR(first.st_mode) && S_ISDIR(second.st_mode) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool is_git_checkout_top_level(std::string_view path) {
  // Git answers from any subdirectory too: for "/r/app/src" it may name "/r/app", which is why the
  // answer must be the path itself.
  auto top = git::git_stdout_trimmed(std::filesystem::path(path), {"rev-parse", "--show-toplevel"});
  return top.has_value() && is_same_directory(*top, path);
}

std::optional<std::string> canonical_stored_path(std::string_view path) {
  // realpath allocates the buffer with malloc, so it is released with free. It fails for a path
  // that does not exist.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
  if (resolved == nullptr) return std::nullopt;
  return std::string(resolved.get());
}

// No "." or ".." component and no doubled separator: the text is already
// its own lexical normal form (a trailing separator aside).
bool is_plain_absolute(std::string_view path) {
  if (!path.starts_with('/')) return false;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string_view component = path.substr(at + 1, end - at - 1);
    // "/a//b" is refused at its empty middle component, while "/a/" passes because its empty
    // component is the last.
    if (component == "." || component == ".." || (component.empty() && end != path.size())) return false;
    at = end;
  }
  return true;
}

bool path_is_lexically_inside(std::string_view write_path, std::string_view entry_path) {
  // The guard asks this for every active run: compare plain texts directly.
  if (is_plain_absolute(write_path) && is_plain_absolute(entry_path)) {
    while (entry_path.size() > 1 && entry_path.ends_with('/')) entry_path.remove_suffix(1);
    while (write_path.size() > 1 && write_path.ends_with('/')) write_path.remove_suffix(1);
    // Root needs its own case: the separator test below would look for '/' at index 1 and miss
    // "/a".
    if (entry_path == "/") return true;
    // The index is in range, since a longer text is certain once equality is ruled out and the
    // prefix matches.
    return write_path == entry_path ||
           (write_path.starts_with(entry_path) && write_path[entry_path.size()] == '/');
  }
  const std::filesystem::path write(write_path);
  const std::filesystem::path entry(entry_path);
  // Relative paths never match here.
  return write.is_absolute() && entry.is_absolute() && is_within(write, entry);
}

bool path_is_inside(std::string_view write_path, std::string_view entry_path) {
  if (path_is_lexically_inside(write_path, entry_path)) return true;
  const auto write_canonical = canonical_stored_path(write_path);
  const auto entry_canonical = canonical_stored_path(entry_path);
  return write_canonical && entry_canonical && is_within(*write_canonical, *entry_canonical);
}

}  // namespace qz::merge_integration
