/*
 * Maps a sweep verdict to constant text in two spellings. Neither switch has a default, so a
 * compiler that warns about unhandled enumerators points at both when one is added.
 */
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {

std::string_view sweep_outcome_name(WorktreeSweepOutcome outcome) {
  switch (outcome) {
    case WorktreeSweepOutcome::kRemoved:
      return "removed";
    case WorktreeSweepOutcome::kKeptDirty:
      return "keptDirty";
    case WorktreeSweepOutcome::kKeptDebris:
      return "keptDebris";
    case WorktreeSweepOutcome::kKeptUnmerged:
      return "keptUnmerged";
    case WorktreeSweepOutcome::kSkipped:
      return "skipped";
    case WorktreeSweepOutcome::kShared:
      return "shared";
  }
  // Reached only by a value outside the enumerators, for example one cast from an integer; the
  // caller then gets an empty view.
  return "";
}

std::string_view sweep_outcome_debug_name(WorktreeSweepOutcome outcome) {
  switch (outcome) {
    case WorktreeSweepOutcome::kRemoved:
      return "Removed";
    case WorktreeSweepOutcome::kKeptDirty:
      return "KeptDirty";
    case WorktreeSweepOutcome::kKeptDebris:
      return "KeptDebris";
    case WorktreeSweepOutcome::kKeptUnmerged:
      return "KeptUnmerged";
    case WorktreeSweepOutcome::kSkipped:
      return "Skipped";
    case WorktreeSweepOutcome::kShared:
      return "Shared";
  }
  return "";
}

}  // namespace qz::worktree
