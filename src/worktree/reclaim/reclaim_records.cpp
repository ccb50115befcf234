/*
 * Turns a removal verdict into the state and sentence shown to the user. The same mapping serves a
 * verdict reached before anything is deleted, where kRemoved means the checkout may go, and the
 * outcome of a real removal.
 */
#include "worktree/reclaim/reclaim_records.hpp"

namespace qz::worktree {

std::pair<ReclaimState, std::optional<std::string>> reclaim_state_for_outcome(WorktreeSweepOutcome outcome) {
  switch (outcome) {
    case WorktreeSweepOutcome::kRemoved:
      return {ReclaimState::kReclaimable, std::nullopt};
    case WorktreeSweepOutcome::kKeptDirty:
      return {ReclaimState::kKeptDirty, "This checkout has uncommitted work \u2014 it is the only copy."};
    case WorktreeSweepOutcome::kKeptUnmerged:
      return {ReclaimState::kKeptUnmerged, "This branch has commits that are not in durable history yet."};
    case WorktreeSweepOutcome::kSkipped:
      return {ReclaimState::kBlocked, "This checkout is missing or outside managed storage."};
    // These verdicts share the cautious answer below with any value outside the enumerators.
    case WorktreeSweepOutcome::kKeptDebris:
    case WorktreeSweepOutcome::kShared:
      break;
  }
  return {ReclaimState::kBlocked, "This checkout cannot be verified safely, so it is kept."};
}

}  // namespace qz::worktree
