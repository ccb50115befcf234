#pragma once
// Taking an isolated session worktree back to an earlier checkpoint (a
// commit in its branch's history) without rewriting history: unsaved work is
// committed first ("Saved your work before going back"), then the
// checkpoint's tree is put into the index and the working tree and recorded
// as a new commit "Went back to <first 8 characters of the checkpoint>".
//
// Refused before any write: a folder that is not a git work tree, the main
// checkout or anything outside the managed worktree roots, a merge, rebase,
// cherry-pick or revert in progress, unmerged index entries, a blank,
// unknown or unreachable checkpoint. Nothing is rolled back after a later
// failure: a saved-work commit stays, and when the restore commit fails the
// files and index already hold the checkpoint while HEAD has not moved.
//
// Blocking: every git run goes through the contained runner (10 s; 120 s for
// "add -A", both commits and "read-tree --reset -u"). Holds the repository's
// process-wide mutex for the whole call, so the caller must not hold it.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "worktree/checkpoint/studio_restore_records.hpp"

namespace qz::worktree {

Result<StudioRestoreResult, StudioRestoreError> restore_to_checkpoint(const std::string& worktree_path,
                                                                      const std::string& target);

// Commits whatever "git status" lists (untracked files included). On a
// failed add or commit the index is put back to the tree it had before;
// gitFailed "check for unsaved work" or "save your work before going back".
Result<void, StudioRestoreError> save_work_before_going_back(const std::filesystem::path& worktree);

// The tree id of a revision; nothing when it does not resolve.
[[nodiscard]] std::optional<std::string> commit_tree_of(const std::filesystem::path& worktree,
                                                        const std::string& revision);

}  // namespace qz::worktree
