#pragma once
// The verdict of every path that may remove a managed checkout: removed
// (or, from a classification, eligible), or kept for a stated reason.

#include <cstdint>
#include <string_view>

namespace qz::worktree {

enum class WorktreeSweepOutcome : std::uint8_t {
  kRemoved,       // gone; from a classification: may be removed now
  kKeptDirty,     // uncommitted or untracked work
  kKeptDebris,    // could not be verified
  kKeptUnmerged,  // its commits are not in the project's branch or upstream yet
  kSkipped,       // missing, or not inside the managed roots
  kShared,
};

// "removed", "keptDirty", "keptDebris", "keptUnmerged", "skipped", "shared".
[[nodiscard]] std::string_view sweep_outcome_name(WorktreeSweepOutcome outcome);
// "Removed", "KeptDirty", "KeptDebris", "KeptUnmerged", "Skipped", "Shared":
// the form messages and logs show.
[[nodiscard]] std::string_view sweep_outcome_debug_name(WorktreeSweepOutcome outcome);

}  // namespace qz::worktree
