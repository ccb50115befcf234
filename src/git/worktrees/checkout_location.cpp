/*
 * Answers where a folder sits in its repository, preferring facts already gathered in an open
 * scope over running git. Text from either source goes through the same UTF-8 check and trimming,
 * so the result has one form whichever source answered. Filesystem errors are taken as error codes
 * and returned as message text.
 */
#include "git/worktrees/checkout_location.hpp"

#include <fmt/core.h>

#include <system_error>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/paths/repository_layout.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> canonicalize_labeled(const std::filesystem::path& path,
                                                               std::string_view label) {
  std::error_code error;
  // A regular file fails this test too, so it is also reported as not existing.
  if (!std::filesystem::is_directory(path, error)) {
    return fail(fmt::format("{} does not exist: {}", label, path.string()));
  }
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(fmt::format("Cannot resolve {}: {}", label, error.message()));
  return canonical;
}

Result<std::filesystem::path, std::string> resolve_git_common_dir(const std::filesystem::path& checkout) {
  if (!is_valid_utf8(checkout.native())) return fail(std::string("Git workspace path is not valid UTF-8"));
  std::string output;
  if (auto facts = scoped_repository_facts(checkout)) {
    output = facts->common_dir.native();
  } else if (auto layout = discover_work_tree(checkout)) {
    // A checkout's root answers from its kept layout while its ".git" entry
    // is the same one; only a folder git cannot place is asked on its own,
    // so that its refusal is git's.
    output = layout->common_dir.native();
  } else {
    QZ_TRY(output, run_git_checked(checkout, {"rev-parse", "--git-common-dir"}));
  }
  if (!is_valid_utf8(output)) return fail(std::string("Git common directory is not valid UTF-8"));
  // Git ends its output with a newline, which would otherwise become part of the path.
  const std::string_view trimmed = trim_white_space(output);
  // An empty path counts as relative, so without this stop the checkout folder itself would be
  // returned as the common folder.
  if (trimmed.empty()) return fail(std::string("Git did not report a common repository directory"));
  std::filesystem::path common(trimmed);
  // Git may print a path relative to the folder it ran in: ".git" for /work/repo becomes
  // /work/repo/.git.
  if (common.is_relative()) common = checkout / common;
  std::error_code error;
  // With links and dots resolved, the results for two checkouts can be compared directly to tell
  // whether they share a repository.
  auto canonical = std::filesystem::canonical(common, error);
  if (error) return fail(fmt::format("Cannot resolve Git common directory: {}", error.message()));
  return canonical;
}

Result<std::string, std::string> read_project_prefix(const std::filesystem::path& folder) {
  if (!is_valid_utf8(folder.native())) return fail(std::string("Git workspace path is not valid UTF-8"));
  std::string prefix;
  if (auto facts = scoped_repository_facts(folder)) {
    prefix = facts->prefix;
  } else {
    QZ_TRY(prefix, run_git_checked(folder, {"rev-parse", "--show-prefix"}));
  }
  if (!is_valid_utf8(prefix)) return fail(std::string("Git project prefix is not valid UTF-8"));
  while (!prefix.empty() && (prefix.back() == '\r' || prefix.back() == '\n')) prefix.pop_back();
  // Git separates the levels with "/"; a backslash is part of a folder's name.
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // A reading of "packages/app/" plus a newline has lost the newline first and then the slash,
  // leaving "packages/app"; in the other order the slash would have stayed.
  return prefix;
}

}  // namespace qz::git
