/*
 * Maps a project folder to the matching folder in an isolated checkout and returns it only once
 * all the checks have passed. Both inputs are made canonical and their git common folders
 * compared, then the project's prefix is appended to the checkout one level at a time. A last
 * canonical comparison confirms that the result still lies under the checkout.
 */
#include "git/worktrees/checkout_containment.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <system_error>

#include "git/probes/repository_facts.hpp"
#include "git/worktrees/checkout_location.hpp"

namespace qz::git {

Result<std::filesystem::path, std::string> check_isolated_checkout_containment(const std::filesystem::path& project,
                                                                              const std::filesystem::path& checkout) {
  QZ_TRY(auto project_dir, canonicalize_labeled(project, "project workspace"));
  QZ_TRY(auto checkout_dir, canonicalize_labeled(checkout, "isolated checkout"));
  // Each folder's common folder and prefix come from one read of its facts.
  RepositoryFactsScope facts;
  prefetch_repository_facts({project_dir, checkout_dir});
  // A folder git cannot place answers with git's own refusal.
  QZ_TRY(auto project_common, resolve_git_common_dir(project_dir));
  QZ_TRY(auto checkout_common, resolve_git_common_dir(checkout_dir));
  // Both sides are canonical, so two spellings of one repository folder compare equal.
  if (project_common != checkout_common) {
    return fail(std::string("Isolated checkout belongs to a different Git repository"));
  }
  QZ_TRY(std::string checkout_prefix, read_project_prefix(checkout_dir));
  // A non-empty prefix means the path is a folder below the top of a checkout, and appending the
  // project's prefix there would name the wrong place.
  if (!checkout_prefix.empty()) return fail(std::string("Stored worktree path is not the isolated checkout root"));
  QZ_TRY(std::string prefix, read_project_prefix(project_dir));
  auto workspace = checkout_dir;
  // For the prefix "packages/app" the loop tests "packages" and then "packages/app" below the
  // checkout. An empty prefix has no parts, so the workspace stays the checkout root.
  for (const auto& part : std::filesystem::path(prefix)) {
    if (part.empty()) continue;
    if (part == ".git") return fail(std::string("Git project prefix enters repository metadata"));
    if (part == "." || part == ".." || part.has_root_path()) {
      return fail(std::string("Git project prefix escapes the repository root"));
    }
    workspace /= part;
    struct stat info {};
    // A level the isolated checkout lacks (untracked or ignored in the
    // user's checkout) is named; the cause does not matter.
    if (::lstat(workspace.c_str(), &info) != 0) {
      return fail(fmt::format("Session workspace does not exist: {}", workspace.string()));
    }
    // lstat reports a link only in the last component and follows those before it, so each level
    // is tested before the next is appended.
    if (S_ISLNK(info.st_mode)) return fail(std::string("Session workspace traverses a symbolic link"));
  }
  std::error_code error;
  const auto canonical = std::filesystem::canonical(workspace, error);
  if (error) return fail(fmt::format("Cannot resolve session workspace: {}", error.message()));
  const auto relative = canonical.lexically_relative(checkout_dir);
  // When the workspace is the checkout root itself, the relative path is ".", which passes.
  if (!std::filesystem::is_directory(canonical, error) || relative.empty() || *relative.begin() == "..") {
    return fail(std::string("Session workspace escapes the isolated checkout"));
  }
  return canonical;
}

}  // namespace qz::git
