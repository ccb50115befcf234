/*
 * Decides whether a session's reattach path and optional branch name a workspace to resume in,
 * answering with a target, no target or an error text. Argument checks come first, then lstat,
 * then the project's worktree registration; only a directory that fails the registration check
 * reaches the comparison of Git common directories. Whether a stale path is allowed is worked out
 * once, before the path is examined, and settles the two cases without a registered checkout: a
 * missing path and an empty leftover directory.
 */
#include "worktree/disk/reattach_validation.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/checkout_location.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "git/worktrees/managed_worktree_path.hpp"
#include "worktree/disk/cleanup_paths.hpp"
#include "worktree/disk/session_arguments.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"

namespace qz::worktree {
namespace reattach_validation_detail {

// Makes blank text the same as no text, so " feat " gives "feat" and "   " gives nothing.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A directory that is no checkout, left behind by a worktree: reusable only
// when empty and the branch may be recreated in place.
Result<std::optional<ReattachTarget>, std::string> stale_leftover_target(const std::filesystem::path& path,
                                                                         const std::optional<std::string>& branch,
                                                                         bool stale_allowed) {
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  // Checked before `stale_allowed`, so a directory that cannot be opened is an error even when it
  // could not have been reused.
  if (error) {
    return fail(fmt::format("Could not inspect stale reattachWorktreePath for disk admission: {}",
                            IoError::from_errno(error.value()).display()));
  }
  // A default-constructed iterator is the end iterator, so equality right after opening means the
  // directory has no entries.
  const bool empty = entries == std::filesystem::directory_iterator();
  if (!stale_allowed || !empty) return std::optional<ReattachTarget>();
  QZ_TRY(const auto canonical, canonical_existing_directory(path, "reattachWorktreePath"));
  return std::optional<ReattachTarget>(ReattachTarget{canonical.string(), branch});
}

}  // namespace reattach_validation_detail

bool stale_reattach_allowed(const std::filesystem::path& project, std::string_view branch,
                            const std::filesystem::path& path) {
  // The full ref name restricts the look-up to local branches: "feat" asks for refs/heads/feat, so
  // a tag called feat does not count.
  const auto tip = git::git_stdout_trimmed(project, {"rev-parse", "--verify", "refs/heads/" + std::string(branch)});
  if (!tip || tip->empty()) return false;
  // The default root counts as managed storage beside the configured roots.
  if (const auto root = git::default_worktree_root(); root && git::is_inside_any_root(path, {root->string()})) {
    return true;
  }
  return git::is_managed_worktree_path(path);
}

Result<std::optional<ReattachTarget>, std::string> validate_reattach_target(
    const std::filesystem::path& project, std::string_view isolation,
    const std::optional<std::string>& reattach_worktree_path, const std::optional<std::string>& reattach_branch) {
  using namespace reattach_validation_detail;
  const auto path_text = trimmed_or_absent(reattach_worktree_path);
  const auto branch = trimmed_or_absent(reattach_branch);
  // A branch without a path is refused, while both absent is the ordinary case and succeeds with
  // no target.
  if (!path_text) {
    if (branch) return fail(std::string("reattachBranch requires reattachWorktreePath"));
    return std::optional<ReattachTarget>();
  }
  QZ_TRY(const std::string normalized, normalized_isolation(isolation));
  if (normalized != "worktree") {
    return fail(std::string("reattachWorktreePath is available only with worktree isolation"));
  }
  const std::filesystem::path path(*path_text);
  if (!path.is_absolute()) return fail(std::string("reattachWorktreePath must be absolute for disk admission"));
  // The short circuit means git is asked only when a branch was given; without one, no stale path
  // is accepted.
  const bool stale_allowed = branch && stale_reattach_allowed(project, *branch, path);

  struct stat info {};
  // lstat examines the path itself, so a symbolic link in last position is not a directory here
  // and yields no target, even if it leads to one.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      // A missing path cannot be made canonical, so the target carries the trimmed text as given;
      // the targets made from existing directories carry canonical paths.
      if (stale_allowed) return std::optional<ReattachTarget>(ReattachTarget{*path_text, branch});
      return std::optional<ReattachTarget>();
    }
    return fail(fmt::format("Could not inspect reattachWorktreePath for disk admission: {}",
                            IoError::from_errno(errno).display()));
  }
  if (!S_ISDIR(info.st_mode)) return std::optional<ReattachTarget>();

  auto registered = verify_fleet_worker_checkout(project, path);
  if (registered) {
    if (registered->is_main) return fail(std::string("reattachWorktreePath must identify a linked checkout"));
    // Both sides are made canonical before they are compared, so two spellings of one directory
    // agree, while a subdirectory of the checkout does not pass for its root.
    QZ_TRY(const auto registered_root, canonical_existing_directory(registered->path, "registered worktree"));
    QZ_TRY(const auto requested, canonical_existing_directory(path, "reattachWorktreePath"));
    if (registered_root != requested) {
      return fail(std::string("reattachWorktreePath must be the exact registered checkout root"));
    }
    // Compared only when the caller named a branch. Otherwise the target below simply takes the
    // branch from the registration.
    if (branch && registered->branch != branch) {
      return fail(std::string("reattachBranch does not match the registered checkout branch"));
    }
    return std::optional<ReattachTarget>(ReattachTarget{registered_root.string(), registered->branch});
  }
  // A path with no resolvable common directory is treated as a leftover and not as a checkout. If
  // one resolves, the directory belongs to some repository, and the comparison below only chooses
  // which refusal to give.
  auto checkout_common = git::resolve_git_common_dir(path);
  if (!checkout_common) return stale_leftover_target(path, branch, stale_allowed);
  QZ_TRY(const auto project_common, git::resolve_git_common_dir(project));
  if (*checkout_common == project_common) {
    return fail(fmt::format("reattachWorktreePath is not the exact registered linked checkout: {}",
                            registered.error()));
  }
  return fail(std::string("reattachWorktreePath belongs to a different Git repository"));
}

}  // namespace qz::worktree
