#pragma once
// How an isolated session workspace (a linked worktree under the managed
// worktree root) is judged and removed. Where a new one goes and how a
// shared environment file is placed into it are the worktree library's
// (`session_worktree_path`, `link_or_copy_file`); this adds the two steps of
// its end:
//
// - classify_cleanup_path: what a clean-up may do with a folder;
// - detach_worktree_shared_environment: the shared links (the project's
//   node_modules, its environment files) are removed first, each as the link
//   itself and never recursively, so that removing the worktree can never
//   touch the project's own files; then git removes the worktree.
//
// Blocking (git, file system): run on the blocking pool. The worktree
// lifecycle lock is the caller's.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "sessions/cleanup/held_repository_lock.hpp"

namespace qz::sessions {

// The values are stored and compared by the callers.
enum class CleanupPathClass : std::uint8_t {
  kClean = 0,    // nothing of value in it: may be removed
  kDirty = 1,    // uncommitted work: keep
  kDebris = 2,   // not a usable workspace but holds files, or not inspectable: quarantine
  kSkipped = 4,  // missing, or outside the managed worktree roots
};

// Never fails: every problem maps to a class.
[[nodiscard]] CleanupPathClass classify_cleanup_path(const std::filesystem::path& repository,
                                                     const std::filesystem::path& workspace);

// Detaches the shared links and removes the unchanged files the core wrote
// there (agents/workspace_written_files.hpp), then "git worktree remove"
// (with --force when `force`). `repository_lock` is the caller's held lock of `repository`.
// Success: "Removed the isolated workspace."; the workspace's parent is
// removed too when it is an empty folder of the managed root. Failures
// (GitOpError kind, message; detail in raw):
//   NotARepo "This folder is not a Git repository."
//   Unknown  "Couldn't resolve the workspace's shared dependencies safely."
//   Unknown  "Couldn't detach the workspace's shared dependencies safely."
//   Unknown  "Couldn't detach the workspace's shared environment files safely."
//   DirtyTree "The workspace has uncommitted changes — commit or discard them, or remove with force."
//   Unknown  "Couldn't remove the workspace."
// Links already detached stay detached; a failed removal keeps the worktree.
Result<git::GitOpResult, git::GitOpError> detach_worktree_shared_environment(const HeldRepositoryLock& repository_lock,
                                                                             const std::filesystem::path& repository,
                                                                             const std::filesystem::path& workspace,
                                                                             bool force);

}  // namespace qz::sessions
