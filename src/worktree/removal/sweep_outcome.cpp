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
  return "";
}

}  // namespace qz::worktree
