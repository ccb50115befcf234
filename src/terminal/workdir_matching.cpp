/*
 * Decides whether a terminal's directory reaches a repository by trying the cheapest proof first:
 * the path text, then the canonical forms, then the git common directory. Each stage runs only
 * when the earlier ones found no overlap, so paths that already match as text cost no file system
 * access. repository_write_candidate applies this test to one terminal, after letting terminals of
 * the session count without a path check.
 */
#include "terminal/workdir_matching.hpp"

#include <filesystem>

#include "core/white_space.hpp"
#include "git/worktrees/checkout_location.hpp"

namespace qz::terminal {
namespace workdir_matching_detail {

// Component by component; "." parts and repeated or trailing separators do
// not count.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto clean = [](const std::filesystem::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p) {
      const auto& text = part.native();
      // Iterating "/a/b/" yields an empty last part and "/a/./b" a "." part; dropping both makes
      // them compare like "/a/b".
      if (text.empty() || text == ".") continue;
      parts.push_back(text);
    }
    return parts;
  };
  const auto long_parts = clean(path);
  const auto root_parts = clean(root);
  // std::equal below reads as many parts of the path as the root has, so a shorter path must leave
  // here. Whole parts are compared: "/a/bc" is not inside "/a/b", since "bc" differs from "b".
  if (root_parts.size() > long_parts.size()) return false;
  return std::equal(root_parts.begin(), root_parts.end(), long_parts.begin());
}

std::optional<std::filesystem::path> canonical_form(const std::string& path) {
  // canonical fails for a path that does not exist; the error code turns that into none instead of
  // an exception.
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical;
}

}  // namespace workdir_matching_detail

bool path_within(const std::string& path, const std::string& root) {
  using namespace workdir_matching_detail;
  const std::filesystem::path given(path);
  const std::filesystem::path given_root(root);
  if (given.is_absolute() && given_root.is_absolute() && starts_with_components(given, given_root)) return true;
  const auto canonical = canonical_form(path);
  const auto canonical_root = canonical_form(root);
  return canonical && canonical_root && starts_with_components(*canonical, *canonical_root);
}

bool workdir_overlaps_repository(const std::string& workdir, const std::string& repository) {
  using namespace workdir_matching_detail;
  const std::filesystem::path a(workdir);
  const std::filesystem::path b(repository);
  if (workdir == repository || starts_with_components(a, b) || starts_with_components(b, a)) return true;
  const auto canonical_a = canonical_form(workdir);
  const auto canonical_b = canonical_form(repository);
  if (canonical_a && canonical_b) {
    if (starts_with_components(*canonical_a, *canonical_b) || starts_with_components(*canonical_b, *canonical_a)) {
      return true;
    }
  }
  // Sibling worktrees such as /w/one and /w/two do not contain each other, yet resolve to the same
  // common directory.
  auto common_a = git::resolve_git_common_dir(a);
  if (!common_a.has_value()) return false;
  auto common_b = git::resolve_git_common_dir(b);
  return common_b.has_value() && *common_a == *common_b;
}

std::optional<std::pair<std::string, std::string>> repository_write_candidate(
    const std::unordered_map<std::string, std::string>& workdirs, const std::unordered_set<std::string>& session_ids,
    const std::vector<std::string>& repository_paths, const std::string& terminal_id) {
  const auto workdir = workdirs.find(terminal_id);
  if (session_ids.contains(terminal_id)) {
    return std::pair{terminal_id, workdir != workdirs.end() ? workdir->second : std::string(kCwdUnavailable)};
  }
  if (workdir == workdirs.end()) return std::nullopt;
  for (const auto& repository : repository_paths) {
    // An empty path has no components and so counts as the start of every path; without this skip
    // it would match each terminal with a recorded directory.
    if (is_blank(repository)) continue;
    if (workdir_overlaps_repository(workdir->second, repository)) return std::pair{terminal_id, workdir->second};
  }
  return std::nullopt;
}

}  // namespace qz::terminal
