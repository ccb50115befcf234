/*
 * Recovers from a commit that failed or did not match what was reviewed, in two independent steps
 * whose outcomes are then worded for the user. One step moves the ref back with git update-ref,
 * the other puts the saved index bytes back under the index lock. Neither step looks at the
 * other's result, so a caller can run both and pass the two outcomes to report_hook_staged_files,
 * which picks its message from the pair.
 */
#include "git/commit/commit_recovery.hpp"

#include <unistd.h>

#include <cerrno>

#include <fmt/core.h>

#include "core/io_error.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_replacement.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

namespace {

// Words one recovery step for the raw text: "restored" on success, otherwise "failed: " and the
// step's own error.
std::string recovery_outcome(const Result<void, std::string>& outcome) {
  return outcome.has_value() ? "restored" : "failed: " + outcome.error();
}

}  // namespace

Result<void, std::string> roll_back_commit_ref(const std::filesystem::path& folder,
                                               const std::optional<std::string>& head_ref,
                                               const std::optional<std::string>& head,
                                               const std::optional<std::string>& new_head) {
  // Without the new SHA there is no old value to guard the update with, so the ref stays where it
  // is.
  if (!new_head) {
    return fail(std::string(
        "Git reported a successful commit, but its new commit SHA could not be read; no ref was moved."));
  }
  // An empty head_ref means HEAD was detached before the commit, so HEAD itself is the ref to
  // move.
  std::string reference = head_ref.value_or("HEAD");
  // update-ref follows a symbolic HEAD, so if HEAD now names a branch the call below would move
  // that branch, which this commit never advanced.
  if (!head_ref && git_stdout_trimmed(folder, {"symbolic-ref", "-q", "HEAD"})) {
    return fail(std::string("HEAD changed from detached to symbolic during the commit; no ref was moved."));
  }
  // The old value makes it a compare-and-swap: a ref someone moved after
  // the commit is left alone.
  auto moved = head ? run_git_text(folder, {"update-ref", reference, *head, *new_head})
                    : run_git_text(folder, {"update-ref", "-d", reference, *new_head});
  // With head A and new_head B, a ref that now holds C fails git's old-value check and stays at C.
  if (moved.success) return {};
  if (!moved.stderr_text.empty()) return fail(std::move(moved.stderr_text));
  return fail(fmt::format("Git refused to restore {} with an exact-SHA guard.", reference));
}

Result<void, std::string> restore_git_index(const IndexSnapshot& snapshot) {
  // The guard lives until the function returns, so both the replacement and the removal below
  // happen while the lock is held.
  auto lock = IndexLockGuard::acquire(snapshot.index_path);
  if (!lock.has_value()) {
    const IndexLockError& error = lock.error();
    // Another git's lock: nothing is written past it, but an index that
    // still holds the snapshot's bytes has nothing to restore.
    if (error.already_held) {
      // A live index that can't be read counts as different and falls through to the failure.
      if (auto live = read_live_index(snapshot.index_path); live.has_value() && *live == snapshot.bytes) return {};
      return fail(fmt::format(
          "Couldn't restore the Git index: {} already exists (a Git process is still updating the index, or one that "
          "was stopped left it behind)",
          error.lock_path.string()));
    }
    return fail(fmt::format("Couldn't restore the Git index: couldn't create {}: {}", error.lock_path.string(),
                            error.text));
  }
  // Empty bytes mean that no index file existed at the snapshot, which is not the same as an index
  // without entries; that case goes on to the unlink.
  if (snapshot.bytes) {
    if (auto replaced = replace_index_atomically(snapshot.index_path, *snapshot.bytes, snapshot.modified);
        !replaced.has_value()) {
      return fail("Couldn't restore the Git index: " + replaced.error());
    }
    return {};
  }
  // ENOENT is success here: the index is already absent, which is the state to restore.
  if (::unlink(snapshot.index_path.c_str()) != 0 && errno != ENOENT) {
    return fail("Couldn't remove the temporary Git index: " + IoError::from_errno(errno).display());
  }
  return {};
}

GitOpError report_hook_staged_files(const std::string& expected_index_tree,
                                    const std::optional<std::string>& committed_tree,
                                    const Result<void, std::string>& ref_rollback,
                                    const Result<void, std::string>& index_restore) {
  std::string message;
  // The ref outcome is told apart from the index outcome because each leaves the user something
  // different to inspect: HEAD, the staged files, or both.
  if (ref_rollback.has_value() && index_restore.has_value()) {
    message =
        "A Git hook staged additional files after review. The commit was rolled back and your exact staged selection "
        "was restored. Review the hook changes, then commit again.";
  } else if (ref_rollback.has_value()) {
    message =
        "A Git hook staged additional files after review. The commit was rolled back, but Git could not restore your "
        "previous staged selection. Review staged files before continuing.";
  } else if (index_restore.has_value()) {
    message =
        "A Git hook staged additional files after review. Git could not safely roll back the new commit, but your "
        "previous staged selection was restored. Inspect HEAD before continuing.";
  } else {
    message =
        "A Git hook staged additional files after review, and automatic recovery was incomplete. Inspect HEAD and "
        "staged files before continuing.";
  }
  // An unreadable committed tree appears as "<unavailable>", so the raw text keeps its four labels
  // in every case.
  return GitOpError{
      GitOpErrorKind::kStalePreview, std::move(message),
      fmt::format("reviewed index tree: {}\ncommitted tree: {}\nref rollback: {}\nindex restore: {}",
                  expected_index_tree, committed_tree.value_or("<unavailable>"), recovery_outcome(ref_rollback),
                  recovery_outcome(index_restore))};
}

}  // namespace qz::git
