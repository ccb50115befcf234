#include "sessions/cleanup/isolated_workspace_removal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "agents/workspace_written_files.hpp"
#include "core/io_error.hpp"
#include "core/unicode_case.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/create/checkout_containment.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/share/same_file.hpp"

namespace qz::sessions {
namespace isolated_workspace_removal_detail {

using git::GitOpError;
using git::GitOpErrorKind;

GitOpError workspace_error(GitOpErrorKind kind, std::string message, std::string raw) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw)};
}

bool is_inside_work_tree(const std::filesystem::path& folder) {
  return git::git_stdout_trimmed(folder, {"rev-parse", "--is-inside-work-tree"}) == "true";
}

// The relative paths git lists as ignored and untracked (folders with a
// trailing "/"); nothing when git fails.
std::vector<std::string> list_ignored_entries(const std::filesystem::path& folder) {
  std::vector<std::string> entries;
  auto listed =
      git::run_git_raw(folder, {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--directory"});
  if (!listed) return entries;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    std::string_view entry = rest.substr(0, end);
    while (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

// Removes the entry `relative` below `workspace` as itself: its folders are
// opened one at a time refusing links (a linked folder is never entered) and
// the last name is unlinked, never removed recursively (a real folder there
// fails with EISDIR).
Result<void, std::string> unlink_workspace_entry(const std::filesystem::path& workspace,
                                                 const std::filesystem::path& relative) {
  auto root = fs::open_no_follow(workspace, O_RDONLY | O_DIRECTORY);
  if (!root.has_value()) return fail(root.error().display());
  fs::UniqueFd parent;
  const auto parent_relative = relative.parent_path();
  if (!parent_relative.empty()) {
    auto opened = fs::open_beneath(root->get(), parent_relative, O_RDONLY | O_DIRECTORY);
    if (!opened.has_value()) return fail(opened.error().display());
    parent = std::move(*opened);
  }
  const int dir_fd = parent_relative.empty() ? root->get() : parent.get();
  if (::unlinkat(dir_fd, relative.filename().c_str(), 0) != 0) {
    return fail(IoError::from_errno(errno).display());
  }
  return {};
}

bool same_file_or_false(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto same = worktree::is_same_file(a, b);
  return same.has_value() && *same;
}

bool is_dirty_refusal(const std::string& git_error) {
  const std::string lowered = to_unicode_lower(git_error);
  for (std::string_view marker : {"dirty", "contains modified", "untracked", "use --force"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace isolated_workspace_removal_detail

CleanupPathClass classify_cleanup_path(const std::filesystem::path& repository,
                                       const std::filesystem::path& workspace) {
  using namespace isolated_workspace_removal_detail;
  struct stat info {};
  if (::stat(workspace.c_str(), &info) != 0 || !git::is_within_managed_worktree_roots(workspace)) {
    return CleanupPathClass::kSkipped;
  }
  if (is_inside_work_tree(workspace)) {
    auto session_workspace = worktree::validate_session_workspace(repository, workspace);
    if (!session_workspace.has_value()) return CleanupPathClass::kDebris;
    auto clean = worktree::checkout_status_is_clean(repository, workspace, *session_workspace);
    if (!clean.has_value()) return CleanupPathClass::kDebris;
    return *clean ? CleanupPathClass::kClean : CleanupPathClass::kDirty;
  }
  return worktree::has_non_directory_content(workspace) ? CleanupPathClass::kDebris : CleanupPathClass::kClean;
}

Result<git::GitOpResult, git::GitOpError> detach_worktree_shared_environment(const HeldRepositoryLock& repository_lock,
                                                                             const std::filesystem::path& repository,
                                                                             const std::filesystem::path& workspace,
                                                                             bool force) {
  using namespace isolated_workspace_removal_detail;
  expect_repository_lock_held(repository_lock, repository);
  if (!is_inside_work_tree(repository)) {
    return fail(workspace_error(GitOpErrorKind::kNotARepo, "This folder is not a Git repository.", ""));
  }
  // The links sit in the session workspace: the worktree itself, or the
  // folder inside it that stands for a project below its repository's top.
  auto session_workspace = worktree::validate_session_workspace(repository, workspace);
  if (!session_workspace.has_value()) {
    return fail(workspace_error(GitOpErrorKind::kUnknown,
                                "Couldn't resolve the workspace's shared dependencies safely.",
                                session_workspace.error()));
  }

  if (same_file_or_false(*session_workspace / "node_modules", repository / "node_modules")) {
    if (auto unlinked = unlink_workspace_entry(*session_workspace, "node_modules"); !unlinked.has_value()) {
      return fail(workspace_error(GitOpErrorKind::kUnknown,
                                  "Couldn't detach the workspace's shared dependencies safely.", unlinked.error()));
    }
  }

  for (const auto& relative : list_ignored_entries(repository)) {
    const auto linked = *session_workspace / relative;
    if (!same_file_or_false(linked, repository / relative)) continue;
    if (auto unlinked = unlink_workspace_entry(*session_workspace, relative); !unlinked.has_value()) {
      return fail(workspace_error(
          GitOpErrorKind::kUnknown, "Couldn't detach the workspace's shared environment files safely.",
          fmt::format("Could not detach managed environment link {}: {}", linked.string(), unlinked.error())));
    }
  }

  // What the core wrote there and nobody changed goes too: it is not work
  // that a plain removal may refuse to lose.
  agents::remove_unchanged_written_files(workspace);

  git::GitArgs args{"worktree", "remove"};
  if (force) args.emplace_back("--force");
  args.emplace_back("--");
  args.push_back(workspace.string());
  // git compares the checkout's files before it removes them: with the
  // repository's filters, as the user's git would, so a smudged file that
  // git hashes again is not taken for a change.
  const auto removed = git::run_git_checkout_files(repository, args, git::kGitReadLimit);
  if (!removed.success) {
    if (is_dirty_refusal(removed.stderr_text)) {
      return fail(workspace_error(
          GitOpErrorKind::kDirtyTree,
          "The workspace has uncommitted changes \xE2\x80\x94 commit or discard them, or remove with force.",
          removed.stderr_text));
    }
    return fail(workspace_error(GitOpErrorKind::kUnknown, "Couldn't remove the workspace.", removed.stderr_text));
  }
  worktree::remove_empty_managed_parent(workspace);
  return git::GitOpResult{.message = "Removed the isolated workspace."};
}

}  // namespace qz::sessions
