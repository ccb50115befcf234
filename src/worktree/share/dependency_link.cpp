/*
 * Decides whether a workspace can use the project's node_modules and, if so, makes one symlink to
 * it. link_shared_node_modules leaves the decision to decide_and_link and logs whatever it
 * returns. The checks run from the cheapest to those that read files, and nothing is written until
 * all of them have passed. After the link is made it is followed once more, and a link that does
 * not lead to the project's folder is taken away again.
 */
#include "worktree/share/dependency_link.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "platform/fs/read_file.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::worktree {
namespace dependency_link_detail {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";
constexpr std::string_view kLockFiles[] = {"pnpm-lock.yaml", "package-lock.json", "npm-shrinkwrap.json",
                                           "yarn.lock",      "bun.lock",          "bun.lockb"};

// stat follows symlinks, so a link to a regular file passes; a missing or unreadable path counts
// as no file.
bool is_plain_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_plain_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat looks at the entry itself, so a dangling symlink still counts as existing, where stat
// would report it missing.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Every piece between line feeds, one trailing CR removed, each followed by LF.
std::string normalise_line_endings(std::string_view text) {
  // "a\r\nb" and "a\nb" both become "a\nb\n". The piece after the last line feed gets one too, so
  // "a" gives "a\n" but "a\n" gives "a\n\n", and a missing final line feed still shows. The result
  // is at most one byte longer than the text, hence the reserve.
  std::string out;
  out.reserve(text.size() + 1);
  while (true) {
    const auto end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.append(piece);
    out.push_back('\n');
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Unlike dependency_files_match, this makes no allowance for line endings: in binary data a CR
// before an LF is content. A failed read counts as a mismatch.
bool bytes_match(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto left = fs::read_file(a);
  auto right = fs::read_file(b);
  return left && right && *left == *right;
}

DependencyLinkOutcome decide_and_link(const std::filesystem::path& project, const std::filesystem::path& workspace) {
  const auto shared = project / "node_modules";
  const auto target = workspace / "node_modules";
  // Must come before the entry check below: a link made by an earlier run is also an existing
  // entry and would be reported as the workspace's own dependencies. A failed comparison is no
  // answer, so the other checks go on.
  if (auto same = is_same_file(shared, target); same && *same) return DependencyLinkOutcome::kAlreadyLinked;
  if (!is_plain_directory(shared)) return DependencyLinkOutcome::kNoInstalledDependencies;
  if (entry_exists(target)) return DependencyLinkOutcome::kWorktreeDependenciesExist;
  if (!is_plain_file(project / "package.json") || !is_plain_file(workspace / "package.json") ||
      !dependency_files_match(project / "package.json", workspace / "package.json")) {
    return DependencyLinkOutcome::kLockfileMismatch;
  }
  bool any_lock_file = false;
  for (const auto name : kLockFiles) {
    const bool ours = is_plain_file(project / name);
    const bool theirs = is_plain_file(workspace / name);
    if (!ours && !theirs) continue;
    // A lock file on one side only means that the two sides may resolve to different packages, so
    // it ends the decision even when another lock file matches.
    if (ours != theirs) return DependencyLinkOutcome::kLockfileMismatch;
    // The binary lock file must match byte for byte.
    const bool match = name == "bun.lockb" ? bytes_match(project / name, workspace / name)
                                           : dependency_files_match(project / name, workspace / name);
    if (!match) return DependencyLinkOutcome::kLockfileMismatch;
    any_lock_file = true;
  }
  // Equal package.json files alone are not enough: version ranges in them can resolve differently,
  // and only a lock file pins what was installed.
  if (!any_lock_file) return DependencyLinkOutcome::kLockfileMismatch;

  // symlink fails with EEXIST if an entry appeared at the target since the check above, so nothing
  // is overwritten. The link stores the path as given; a relative one would be resolved from the
  // workspace folder, which the comparison below notices.
  if (::symlink(shared.c_str(), target.c_str()) != 0) {
    QZ_LOG_WARN(kLogTarget, "[worktree-deps] could not link {} to {}: directory symlink failed: {}", target.string(),
                shared.string(), IoError::from_errno(errno).display());
    return DependencyLinkOutcome::kLinkFailed;
  }
  if (auto same = is_same_file(shared, target); same && *same) return DependencyLinkOutcome::kLinked;
  // unlink removes the link itself, never what it points to.
  if (::unlink(target.c_str()) != 0) {
    QZ_LOG_WARN(kLogTarget, "[worktree-deps] dependency link was unusable and could not be removed at {}: {}",
                target.string(), IoError::from_errno(errno).display());
  }
  QZ_LOG_WARN(kLogTarget, "[worktree-deps] dependency link at {} could not be traversed; using an independent tree",
              target.string());
  return DependencyLinkOutcome::kLinkFailed;
}

}  // namespace dependency_link_detail

std::string_view dependency_outcome_name(DependencyLinkOutcome outcome) {
  switch (outcome) {
    case DependencyLinkOutcome::kLinked: return "Linked";
    case DependencyLinkOutcome::kAlreadyLinked: return "AlreadyLinked";
    case DependencyLinkOutcome::kNoInstalledDependencies: return "NoInstalledDependencies";
    case DependencyLinkOutcome::kLockfileMismatch: return "LockfileMismatch";
    case DependencyLinkOutcome::kWorktreeDependenciesExist: return "WorktreeDependenciesExist";
    case DependencyLinkOutcome::kLinkFailed: return "LinkFailed";
  }
  return "Unknown";
}

// The normalised copies are built only when the raw bytes differ, so identical files cost one
// comparison.
bool dependency_files_match(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto left = fs::read_file(a);
  if (!left) return false;
  auto right = fs::read_file(b);
  if (!right) return false;
  if (*left == *right) return true;
  return dependency_link_detail::normalise_line_endings(*left) == dependency_link_detail::normalise_line_endings(*right);
}

DependencyLinkOutcome link_shared_node_modules(const std::filesystem::path& project,
                                               const std::filesystem::path& workspace) {
  const auto outcome = dependency_link_detail::decide_and_link(project, workspace);
  QZ_LOG_INFO(dependency_link_detail::kLogTarget, "[worktree-deps] project={} worktree={} outcome={}",
              project.string(), workspace.string(), dependency_outcome_name(outcome));
  return outcome;
}

}  // namespace qz::worktree
