#pragma once
// The provable clean-up of a closed session's worktree after its branch was
// integrated: first the exact source commit is proven contained in the
// expected base branch, then the worktree path and its git registration are
// both made to go (leftover files are quarantined into the managed ".trash"
// area, never deleted), and finally their absence is proven again. A path
// with uncommitted work, unmerged commits or outside the managed root is
// reported back and left in place.
//
// Blocking (git, file system): run on the blocking pool. The caller holds
// the repository lock of `repository` (it is not re-entrant) and hands it in.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "sessions/cleanup/held_repository_lock.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::sessions {

// kRemoved may carry a note for the user (debris quarantined); kKeptDebris
// carries "Quarantine into the managed .trash area also failed: {error}";
// kKeptDirty, kKeptUnmerged and kSkipped carry nothing.
struct ProvenCleanup {
  worktree::WorktreeSweepOutcome outcome = worktree::WorktreeSweepOutcome::kRemoved;
  std::optional<std::string> text;
};

struct ProvenCleanupRequest {
  std::filesystem::path repository;
  std::filesystem::path worktree;
  std::string source_branch;
  std::string base_branch;
  std::string source_commit;
};

// Failures (nothing done before them is undone):
//   "The exact source/base integration proof failed before cleanup: {message} ({detail})"
//   "The exact source commit is not positively proven in the expected base branch."
//   "Couldn't inspect the cleanup worktree path: {error}"
//   the registration check's texts
//   "The worktree path is gone, but its stale Git registration could not be pruned: {error}"
//   "The debris was quarantined, but its stale Git registration could not be pruned: {error}"
//   "Couldn't verify worktree removal: {error}"
//   "Cleanup did not prove exact absence (path exists={true|false}, Git registered={true|false})."
Result<ProvenCleanup, std::string> prove_worktree_cleanup(const HeldRepositoryLock& repository_lock,
                                                          const ProvenCleanupRequest& request);

}  // namespace qz::sessions
