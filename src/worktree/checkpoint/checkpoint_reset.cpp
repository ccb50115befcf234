/*
 * Decides whether a closed session's worktree may be moved back to an earlier commit, and does it.
 * check_checkpoint_owner compares the request with stored sessions and live paths without running
 * git; reset_worktree_to_checkpoint then checks the repository itself and runs the hard reset. The
 * second does not repeat the ownership checks, so the caller has to pass the first beforehand.
 * Refusals come back as GitOpError values, and nothing in the worktree is reset before the last
 * check has passed.
 */
#include "worktree/checkpoint/checkpoint_reset.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "core/white_space.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace checkpoint_reset_detail {

using git::GitOpError;
using git::GitOpErrorKind;

GitOpError reset_error(GitOpErrorKind kind, std::string message, std::string raw = {}) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw)};
}

}  // namespace checkpoint_reset_detail

bool same_checkout_path(const std::string& a, const std::string& b) {
  using namespace checkpoint_reset_detail;
  // The overloads taking an error code report a missing path instead of throwing. While a folder
  // exists, a link to it and its real path count as the same; once it is gone, even "/w/a" and
  // "/w/a/" differ.
  std::error_code a_error;
  std::error_code b_error;
  const auto canonical_a = std::filesystem::canonical(a, a_error);
  const auto canonical_b = std::filesystem::canonical(b, b_error);
  if (!a_error && !b_error) return canonical_a == canonical_b;
  // Linux names that differ in letter case or in a backslash are other
  // folders, so unresolvable paths match only as the same text.
  return a == b;
}

Result<void, git::GitOpError> check_checkpoint_owner(const std::vector<storage::PersistedSession>& rows,
                                                     const std::vector<std::string>& live_worktree_paths,
                                                     const CheckpointResetRequest& request) {
  using namespace checkpoint_reset_detail;
  const auto owner = std::ranges::find(rows, request.session_id, &storage::PersistedSession::id);
  if (owner == rows.end()) {
    return fail(reset_error(GitOpErrorKind::kProtectedBranch,
                            "Reset is unavailable because the closed session no longer exists."));
  }
  // All fields must agree with the stored row, so a request built from stale data is refused. The
  // test of the optional worktree_path has to come before it is dereferenced.
  const bool exact = owner->status == "closed" && owner->isolation == "worktree" && owner->branch == request.branch &&
                     owner->worktree_path && same_checkout_path(*owner->worktree_path, request.worktree_path) &&
                     same_checkout_path(owner->project_path, request.project_path);
  if (!exact) {
    return fail(reset_error(GitOpErrorKind::kProtectedBranch,
                            "Reset is available only for the exact closed session workspace."));
  }
  // Other closed rows may share the path without blocking the reset; a row in any other status
  // blocks it.
  const bool stored_owner = std::ranges::any_of(rows, [&](const storage::PersistedSession& row) {
    return row.id != request.session_id && row.status != "closed" && row.worktree_path &&
           same_checkout_path(*row.worktree_path, request.worktree_path);
  });
  // Live paths carry no session id, so a match blocks even if the path belongs to the requested
  // session.
  const bool live_owner = std::ranges::any_of(
      live_worktree_paths, [&](const std::string& path) { return same_checkout_path(path, request.worktree_path); });
  if (stored_owner || live_owner) {
    return fail(reset_error(GitOpErrorKind::kProtectedBranch,
                            "Reset is unavailable because another session still owns this workspace."));
  }
  return {};
}

Result<git::GitOpResult, git::GitOpError> reset_worktree_to_checkpoint(const CheckpointResetRequest& request) {
  using namespace checkpoint_reset_detail;
  const std::filesystem::path worktree = request.worktree_path;
  // Taken before the first check and held until return, so no other holder of this mutex can move
  // the branch or HEAD between the checks and the reset.
  std::lock_guard repository(git::repository_mutex_for(request.project_path));
  if (git::git_stdout_trimmed(worktree, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return fail(reset_error(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
  }
  // Both conditions are needed: the folder must lie under a managed root and be a linked worktree,
  // which keeps the main checkout out of reach of the hard reset.
  if (!git::is_within_managed_worktree_roots(worktree) || !is_linked_worktree(worktree)) {
    return fail(reset_error(GitOpErrorKind::kProtectedBranch,
                            "Refusing to reset anything except a Quillarbor-managed isolated workspace."));
  }
  // A detached HEAD has no branch name to print and so cannot match the requested branch.
  if (git::git_stdout_trimmed(worktree, {"symbolic-ref", "-q", "--short", "HEAD"}) != request.branch) {
    return fail(reset_error(GitOpErrorKind::kStalePreview,
                            "The workspace branch changed. Refresh Merge Queue before resetting."));
  }
  // The caller agreed to lose the commits it had seen. A commit added since then changes HEAD and
  // stops the reset here.
  if (git::git_stdout_trimmed(worktree, {"rev-parse", "HEAD"}) != request.expected_head) {
    return fail(reset_error(GitOpErrorKind::kStalePreview,
                            "The branch changed after it was reviewed. Refresh its commit history."));
  }
  const std::string sha(trim_white_space(request.sha));
  if (sha.empty()) return fail(reset_error(GitOpErrorKind::kInvalidName, "No commit selected."));
  // The commit is resolved to its id first, so a text git would read as an
  // option never reaches the reset.
  const auto resolved = git::run_git_text(worktree, {"rev-parse", "--verify", "--end-of-options", sha + "^{commit}"});
  // The "^{commit}" suffix makes an annotated tag resolve to its commit, while the name of a file
  // or tree fails.
  if (!resolved.success) {
    return fail(reset_error(GitOpErrorKind::kInvalidName, "That commit does not exist in this repository.",
                            resolved.stderr_text));
  }
  const std::string target = resolved.stdout_text;
  // A commit counts as its own ancestor: with history A-B-C and HEAD at C, the targets A, B and C
  // all pass, but a commit on another branch does not.
  const auto ancestor = git::run_git_text(worktree, {"merge-base", "--is-ancestor", target, "HEAD"});
  if (!ancestor.success) {
    return fail(reset_error(GitOpErrorKind::kInvalidName, "That commit is not in this branch's history.",
                            ancestor.stderr_text));
  }
  // Moves the branch, the index and the tracked files together; uncommitted changes to tracked
  // files are lost.
  const auto reset = git::run_git_checkout_files(worktree, {"reset", "--hard", target}, git::kGitLongLimit);
  if (!reset.success) {
    return fail(reset_error(GitOpErrorKind::kUnknown, "Couldn't reset the branch to that commit.", reset.stderr_text));
  }
  git::settle_index_after_filtered_write(worktree);
  // The new id is read back from the worktree rather than copied from the target, and no undo is
  // offered.
  return git::GitOpResult{.message = "Branch reset to commit.",
                          .undo = std::nullopt,
                          .new_sha = git::git_stdout_trimmed(worktree, {"rev-parse", "HEAD"}),
                          .branch = std::nullopt};
}

}  // namespace qz::worktree
