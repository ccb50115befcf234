/*
 * Moves debris out of the way by renaming it into the quarantine folder of the project's worktree
 * root, then removes the debris's old parent if that left it empty. The checks on the debris path
 * come before the quarantine folder is made, so a refused path leaves no new folder behind. The
 * overload without a time argument supplies the current clock and shares the same path.
 */
#include "worktree/quarantine/debris_quarantine.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/utf8.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/quarantine/managed_roots.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {

namespace debris_quarantine_detail {

// Uses lstat so that a dangling symbolic link still counts as holding its name.
bool path_present(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace debris_quarantine_detail

Result<std::filesystem::path, std::string> quarantine_worktree_debris(const std::filesystem::path& project,
                                                                     const std::filesystem::path& debris,
                                                                     std::int64_t now_ms) {
  const std::string shown = debris.string();
  struct stat info {};
  if (::stat(debris.c_str(), &info) != 0) {
    return fail(fmt::format("The debris path no longer exists, nothing to quarantine: {}", shown));
  }
  if (!git::is_within_managed_worktree_roots(debris)) {
    return fail(fmt::format("Refusing to quarantine a path outside the managed Quillarbor worktree roots: {}", shown));
  }
  // Looks at the quarantine folder of every managed root, not only the one resolved below, so
  // debris already moved under another root is not moved again.
  for (const auto& root : managed_worktree_roots(project)) {
    const auto trash = root / kQuarantineFolderName;
    if (git::path_is_within(debris, trash)) {
      return fail(fmt::format("The path is already quarantined under {}: {}", trash.string(), shown));
    }
  }
  const auto root = resolve_worktree_root(project);
  if (!root) return fail(fmt::format("Couldn't create the quarantine area {}: no worktree root", kQuarantineFolderName));
  const auto area = *root / kQuarantineFolderName;
  if (auto made = fs::create_private_dirs(area); !made) {
    return fail(fmt::format("Couldn't create the quarantine area {}: {}", area.string(),
                            std::system_category().message(made.error().os_code())));
  }

  // A path with a trailing slash has an empty filename, so "/r/p/" at time 1000 becomes
  // "worktree-1000".
  std::string name = to_valid_utf8(debris.filename().native());
  if (name.empty()) name = "worktree";
  std::int64_t stamp = std::max<std::int64_t>(now_ms, 0);
  std::filesystem::path candidate;
  for (int attempt = 0;; ++attempt, ++stamp) {
    // With a start stamp of 1000 the loop tries 1000 to 1064, the first name plus 64 bumps, and
    // gives up here on attempt 65.
    if (attempt == 65) {
      return fail(fmt::format("Couldn't find a unique quarantine name for {} under {}", name, area.string()));
    }
    candidate = area / fmt::format("{}-{}", name, stamp);
    // The check matters because rename can silently replace an existing file or an empty folder.
    if (!debris_quarantine_detail::path_present(candidate)) break;
  }
  if (std::rename(debris.c_str(), candidate.c_str()) != 0) {
    return fail(fmt::format("Couldn't move the debris into quarantine ({} → {}): {}", shown, candidate.string(),
                            IoError::from_errno(errno).display()));
  }
  QZ_LOG_WARN("quillarbor_lib::commands::git_worktree",
              "[worktree-quarantine] moved debris {} → {} (aged out of .trash after 7 days)", shown, candidate.string());
  // Runs only after the rename succeeded, since until then the parent still holds the debris.
  remove_empty_managed_parent(debris);
  return candidate;
}

Result<std::filesystem::path, std::string> quarantine_worktree_debris(const std::filesystem::path& project,
                                                                     const std::filesystem::path& debris) {
  return quarantine_worktree_debris(project, debris, time::unix_millis());
}

void remove_empty_managed_parent(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  // A bare name has an empty parent and "/" is its own parent, so neither has a folder to remove.
  if (parent.empty() || parent == path || !git::is_within_managed_worktree_roots(parent)) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(parent, ec);
  // An unreadable folder is kept. If an entry appears after this check, rmdir refuses the
  // non-empty folder and its result is ignored.
  if (ec || it != std::filesystem::directory_iterator()) return;
  (void)::rmdir(parent.c_str());
}

}  // namespace qz::worktree
