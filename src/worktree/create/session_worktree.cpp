/*
 * Gives a session its checkout and folds each way of getting one into a single outcome value.
 * Without a reattach path a fresh worktree is made under the review checks. With one, the earlier
 * checkout is taken over or added again from its branch, and a fresh worktree follows only if that
 * fails, the request is not strict and the error is not machine-readable. Errors travel as
 * GitOpError until prepare_session_worktree turns them into text. A re-add must read the branch
 * tip before git changes anything, because its rollback compares against that tip.
 */
#include "worktree/create/session_worktree.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/create/checkout_containment.hpp"
#include "worktree/create/worktree_rollback.hpp"
#include "worktree/disk/disk_space.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/share/share_project_dependencies.hpp"
#include "worktree/storage/leftover_location.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace session_worktree_detail {

using git::GitOpError;
using git::GitOpErrorKind;
constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";

GitOpError op_error(GitOpErrorKind kind, std::string message, std::string raw = {}) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw)};
}

// Messages with these prefixes must reach the caller without appended text, and
// prepare_session_worktree stops on them instead of trying a fresh worktree.
bool is_machine_message(std::string_view message) {
  return message.starts_with("lowDiskSpace:") || message.starts_with("worktreeAddRollbackIncomplete:");
}

// When the workspace check rejects the worktree, sharing is skipped without a report, so it cannot
// turn a finished reattach into a failure.
void share_into(const std::filesystem::path& project, const std::filesystem::path& worktree) {
  if (auto workspace = validate_session_workspace(project, worktree)) share_project_dependencies(project, *workspace);
}

SessionWorktreeOutcome prepared(git::WorktreeListEntry entry, bool reattached, bool recreated, bool written) {
  auto base_tree = git::git_stdout_trimmed(entry.path, {"rev-parse", "--verify", "HEAD^{tree}"});
  return PreparedSessionWorktree{.worktree = std::move(entry),
                                 .base_tree = std::move(base_tree),
                                 .reattached = reattached,
                                 .recreated = recreated,
                                 .index_to_settle = written};
}

// Asks git nothing, because creation already collected these answers. The index is always marked
// for settling, since create_session_isolated_worktree leaves that to its caller.
SessionWorktreeOutcome prepared_fresh(CreatedSessionWorktree made, bool recreated) {
  return PreparedSessionWorktree{.worktree = std::move(made.entry),
                                 .base_tree = std::move(made.base_tree),
                                 .reattached = false,
                                 .recreated = recreated,
                                 .index_to_settle = true,
                                 .contained_workspace = std::move(made.contained_workspace),
                                 .ignored_listing = std::move(made.ignored_listing)};
}

// Takes over a checkout without adding anything. The registry read from the project ties the path
// to this repository and supplies the lock, HEAD and branch to compare; each refusal returns
// before dependencies are shared into the checkout.
Result<git::WorktreeListEntry, GitOpError> reattach_live_checkout(const std::filesystem::path& project,
                                                                  const std::filesystem::path& path,
                                                                  const std::string& branch) {
  auto registry = list_worktree_registry(project);
  if (!registry) {
    return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't verify the recovered isolated workspace.", registry.error()));
  }
  const std::string key = registry_path_key(path);
  const auto found = std::find_if(registry->begin(), registry->end(), [&](const git::WorktreeListEntry& entry) {
    return registry_path_key(entry.path) == key;
  });
  if (found == registry->end()) {
    return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't verify the recovered isolated workspace.",
                         "The linked checkout is absent from Git's checked worktree registry."));
  }
  // A lock can mean an add that never finished, so it is refused even on the right branch. If "a"
  // is expected, an unlocked entry on "b" and a detached one are refused too. The presence test
  // must stay ahead of *found->branch.
  if (found->locked || !found->head || !found->branch || *found->branch != branch) {
    return fail(op_error(
        GitOpErrorKind::kDirtyTree,
        "The recovered isolated workspace is incomplete or belongs to another branch. Quillarbor kept it unchanged.",
        fmt::format("path={} locked={} head={} branch={} expectedBranch={}", found->path, found->locked,
                    optional_debug(found->head), optional_debug(found->branch), branch)));
  }
  share_into(project, path);
  return *found;
}

Result<git::WorktreeListEntry, GitOpError> re_add_checkout(const std::filesystem::path& project,
                                                           const std::filesystem::path& path,
                                                           const std::string& branch) {
  // Proves that the branch exists and gives the rollback its reference value, so it must come
  // before the add. An unreadable tip is a different error from an absent branch.
  auto tip = read_branch_tip(project, branch);
  if (!tip) {
    return fail(op_error(GitOpErrorKind::kUnknown,
                         "Couldn't verify the session branch before reattaching its workspace.", tip.error()));
  }
  if (!*tip) {
    return fail(op_error(GitOpErrorKind::kBranchNotFound,
                         "The session's branch no longer exists \u2014 starting a fresh isolated workspace."));
  }
  (void)git::run_git_text(project, {"worktree", "prune"});
  (void)fs::create_private_dirs(path.parent_path());  // the add below reports a failure
  // The prune above dropped registrations whose directories are gone; otherwise git could refuse
  // the path or branch as still belonging to the lost checkout. An occupied location returns here,
  // before the add or its rollback can touch it.
  QZ_TRY_VOID(ensure_worktree_location_free(path));
  // "--end-of-options" keeps a branch name from being read as an option.
  // The files as the user's git would write them: through the
  // repository's own filters.
  const auto added = git::run_git_checkout_files(
      project, {"worktree", "add", "--end-of-options", path.string(), branch}, git::kGitLongLimit);
  if (added.success) {
    share_into(project, path);
    return git::WorktreeListEntry{.path = path.string(),
                                  .branch = branch,
                                  .head = git::git_stdout_trimmed(path, {"rev-parse", "HEAD"}),
                                  .managed = git::is_within_managed_worktree_roots(path)};
  }
  QZ_LOG_ERROR(kLogTarget, "[worktree] `git worktree add` (reattach) failed at {}: {}", path.string(),
               added.stderr_text);
  std::optional<std::string> admission;
  // Disk space is consulted only to explain a failure that already happened, and before the
  // rollback, because removing a partial checkout could free space and hide the cause.
  if (auto admitted = admit_session_disk_space(project, "worktree", path.string(), branch); !admitted) {
    admission = admitted.error();
  }
  const auto low_disk = reattach_low_disk_error(admission, added.stderr_text, path);
  // This mode only compares the branch with its earlier tip and never deletes it, as it existed
  // before the add.
  const bool complete = rollback_failed_worktree_add(project, path, branch, RollbackMode::kPreExistingBranch, *tip);
  return fail(op_error(GitOpErrorKind::kUnknown,
                       rollback_outcome_message("Couldn't reattach the isolated workspace.", low_disk, complete, path,
                                                branch, "reattach"),
                       added.stderr_text));
}

}  // namespace session_worktree_detail

// For example, "Not verified." with raw "fatal: x\n" gives "Not verified. — fatal: x", while raw
// text of white space alone gives just "Not verified."
std::string git_op_error_text(const git::GitOpError& error) {
  if (session_worktree_detail::is_machine_message(error.message)) return error.message;
  const std::string_view raw = trim_white_space(error.raw);
  if (raw.empty()) return error.message;
  return fmt::format("{} \u2014 {}", error.message, raw);
}

// Both paths are resolved first, so a symbolic link /a/link to /a/real matches /a/real; a path
// that does not resolve is reported as a failure.
std::optional<std::string> verify_strict_handover_worktree(const std::filesystem::path& requested_path,
                                                           const std::string& requested_branch,
                                                           const git::WorktreeListEntry& entry) {
  std::error_code error;
  const auto requested = std::filesystem::canonical(requested_path, error);
  if (error) return fmt::format("The requested handover worktree cannot be resolved: {}", error.message());
  const auto reattached = std::filesystem::canonical(entry.path, error);
  if (error) return fmt::format("The reattached handover worktree cannot be resolved: {}", error.message());
  if (requested != reattached) {
    return fmt::format("Strict handover worktree mismatch: requested {}, reattached {}", requested.string(),
                       reattached.string());
  }
  const std::string branch(trim_white_space(requested_branch));
  // Git branch names cannot contain a space, so this text never equals a real branch.
  const std::string found = entry.branch.value_or("detached HEAD");
  if (branch != found) return fmt::format("Strict handover branch mismatch: requested {}, reattached {}", branch, found);
  return std::nullopt;
}

Result<git::WorktreeListEntry, git::GitOpError> reattach_session_worktree(const std::filesystem::path& project,
                                                                          const std::filesystem::path& reattach_path,
                                                                          const std::string& reattach_branch,
                                                                          bool* added_again) {
  using namespace session_worktree_detail;
  // Cleared before the first check, so that early refusals report false; only a successful re-add
  // sets it.
  if (added_again != nullptr) *added_again = false;
  // No other git write or removal of this repository interleaves with the reattach.
  std::lock_guard repository(git::repository_mutex_for(project));
  if (git::git_stdout_trimmed(project, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return fail(op_error(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
  }
  const std::string branch(trim_white_space(reattach_branch));
  if (branch.empty()) return fail(op_error(GitOpErrorKind::kInvalidName, "No branch to reattach."));
  // An ordinary folder inside a checkout also answers "true", so the path must be a linked
  // worktree as well. Otherwise the re-add is tried, which first requires the location to be free.
  if (git::git_stdout_trimmed(reattach_path, {"rev-parse", "--is-inside-work-tree"}) == "true" &&
      is_linked_worktree(reattach_path)) {
    return reattach_live_checkout(project, reattach_path, branch);
  }
  auto added = re_add_checkout(project, reattach_path, branch);
  if (added_again != nullptr) *added_again = added.has_value();
  return added;
}

SessionWorktreeOutcome prepare_session_worktree(const SessionWorktreeRequest& request) {
  using namespace session_worktree_detail;
  // Only the first attempt carries the user's review. The replacement after a failed reattach
  // keeps the defaults: no review required and none supplied.
  const auto fresh = [&](bool with_review) {
    ReviewedWorktreeRequest fresh_request{.project = request.project,
                                          .branch = request.branch,
                                          .start_revision = request.start_revision,
                                          .admission_path = request.project};
    if (with_review) {
      fresh_request.require_review = request.require_review;
      fresh_request.expected = request.expected;
    }
    return create_session_isolated_worktree(fresh_request);
  };
  if (!request.reattach_path) {
    auto made = fresh(true);
    if (made) return prepared_fresh(std::move(*made), false);
    const auto kind = made.error().kind;
    // Only a project without commits or without a repository may fall back to the shared checkout;
    // other kinds of error stay failures even when the fallback is allowed.
    if (request.allow_shared_fallback && (kind == GitOpErrorKind::kNoCommits || kind == GitOpErrorKind::kNotARepo)) {
      return SharedWorkspaceFallback{};
    }
    return SessionWorktreeFailed{git_op_error_text(made.error())};
  }
  bool added_again = false;
  auto reattached =
      reattach_session_worktree(request.project, *request.reattach_path, request.reattach_branch, &added_again);
  if (reattached) {
    if (request.strict) {
      if (auto mismatch =
              verify_strict_handover_worktree(*request.reattach_path, request.reattach_branch, *reattached)) {
        return SessionWorktreeFailed{std::move(*mismatch)};
      }
    }
    // A live checkout was taken as it stood, so its index needs settling only when the files were
    // added again.
    return prepared(std::move(*reattached), true, false, added_again);
  }
  // Low disk space or an incomplete rollback ends the step even when the request is not strict, so
  // a fresh worktree cannot bury the report.
  if (is_machine_message(reattached.error().message)) return SessionWorktreeFailed{reattached.error().message};
  if (request.strict) {
    return SessionWorktreeFailed{
        fmt::format("Couldn't reattach the exact handover workspace: {}", git_op_error_text(reattached.error()))};
  }
  // Uses request.branch, not the branch that failed to reattach, and marks the result recreated. A
  // failure here is final: allow_shared_fallback is not consulted.
  auto made = fresh(false);
  if (!made) return SessionWorktreeFailed{git_op_error_text(made.error())};
  return prepared_fresh(std::move(*made), true);
}

}  // namespace qz::worktree
