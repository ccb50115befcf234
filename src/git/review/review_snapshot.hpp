#pragma once
// Frozen review snapshots: an orchestration run reviews a writer's work on an
// exact commit, materialised as a detached worktree named by a UUID inside
// the managed root "quillarbor-orchestration-reviews-<uid>" of the system
// temporary folder. The root is per user: in a shared temporary folder a
// single fixed name, taken first by another user (or planted), would block
// every review of everyone else. Every git run passes "--no-replace-objects" first, so a
// replace ref cannot swap the reviewed content. Blocking: call from the
// blocking pool.

#include <filesystem>
#include <string>

#include "core/result.hpp"

namespace qz::git {

inline constexpr std::string_view kReviewSnapshotRootPrefix = "quillarbor-orchestration-reviews-";

// kReviewSnapshotRootPrefix followed by this process's user id.
[[nodiscard]] std::string review_snapshot_root_name();

// Prepares the managed root (a private 0700 folder of this user inside
// `temp_folder`) and checks `snapshot`: directly inside the root, named by a
// UUID, and, when it exists, a real folder that resolves inside the root.
// Returns whether it exists, or the refusal text.
Result<bool, std::string> check_review_snapshot_target(const std::filesystem::path& snapshot,
                                                       const std::filesystem::path& temp_folder);

// Passes when `folder` is a git work tree whose HEAD is exactly `expected`
// and which has no change (untracked files included); otherwise the refusal
// text ("Command gate snapshotSha cannot be empty", "Command gate cwd is not
// a Git worktree: ...", "Command gate snapshot is stale: approved X, current
// HEAD is Y", "Command gate requires a clean frozen worktree: ...", ...).
Result<void, std::string> check_command_gate_snapshot(const std::filesystem::path& folder,
                                                      const std::string& expected);

// "git worktree add --detach <snapshot> <commit>" in the repository, then
// proves the new checkout is that commit, clean and detached. A failure
// after the add leaves the new worktree in place for the caller to remove.
Result<void, std::string> create_review_snapshot(const std::filesystem::path& repository,
                                                 const std::filesystem::path& snapshot, const std::string& commit);

// Removes the snapshot's worktree ("git worktree remove --force --force",
// which also takes one git still holds locked), then
// prunes the worktree list. A snapshot already gone (deleted by hand) only
// prunes. A failed removal leaves the folder for the recovery of interrupted
// reviews: "Cannot remove review snapshot: <runner error | git's message>".
Result<void, std::string> remove_review_snapshot(const std::filesystem::path& repository,
                                                 const std::filesystem::path& snapshot);

}  // namespace qz::git
