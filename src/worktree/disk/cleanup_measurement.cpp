/*
 * Re-checks screened candidates against their processes, the worktree registry and git, and gives
 * a size to those that pass. measure_cleanup_candidates runs the checks in that order and drops a
 * candidate at its first failure, so the reason text from verify_cleanup_checkout is not passed on
 * from there.
 */
#include "worktree/disk/cleanup_measurement.hpp"

#include "agents/process/ownership_receipt_check.hpp"
#include "git/runner/git_wrappers.hpp"
#include "worktree/disk/cleanup_checks.hpp"
#include "worktree/disk/disk_space.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"
#include "worktree/removal/removal_verdicts.hpp"

namespace qz::worktree {

bool session_processes_proven_absent(const std::string& session_id) {
  // Any failure of the receipt check counts as not proven, which keeps the checkout.
  return agents::check_process_ownership_receipt(session_id).has_value();
}

// Succeeds only if the recorded path and branch still match the registered worktree and its
// commits are integrated. The steps run from identity to content, so the later answers are about
// the right checkout.
Result<void, std::string> verify_cleanup_checkout(const CleanupCandidate& candidate) {
  const std::filesystem::path project(candidate.project_path);
  const std::filesystem::path checkout(candidate.worktree_path);
  QZ_TRY(const auto entry, verify_fleet_worker_checkout(project, checkout));
  if (entry.is_main || !entry.managed) {
    return fail(std::string("The checkout is not a Quillarbor-managed linked worktree"));
  }
  // A path that merely lies inside a worktree is refused: it has to be the registered root itself.
  if (!same_path(entry.path, candidate.worktree_path)) {
    return fail(std::string("The recorded path is not the registered worktree root"));
  }
  if (entry.branch != candidate.branch) {
    return fail(std::string("The checkout branch changed after the cleanup preview"));
  }
  // The full ref name avoids resolving a tag of the same name.
  const auto commit = git::git_stdout_trimmed(project, {"rev-parse", "--verify", "refs/heads/" + candidate.branch});
  if (!commit) return fail(std::string("The recorded branch no longer resolves"));
  if (!commit_reached_by_head_or_upstream(project, *commit)) {
    return fail(std::string("The branch now has commits that are not integrated"));
  }
  // The clean-up picks these checkouts itself, so they must carry the
  // cleanup-safety proof an automatic removal asks for: without it nothing
  // shows the checkout is one this app made and kept clean.
  switch (classify_checkout_for_removal(project, checkout, candidate.branch, WorktreeCleanupMode::kAutomatic)) {
    // The only verdict that passes. The caller below goes on to size the directory after it.
    case WorktreeSweepOutcome::kRemoved:
      return {};
    case WorktreeSweepOutcome::kKeptDirty:
      return fail(std::string("The checkout now has uncommitted work"));
    case WorktreeSweepOutcome::kKeptUnmerged:
      return fail(std::string("The checkout now has commits that are not integrated"));
    case WorktreeSweepOutcome::kSkipped:
      return fail(std::string("The checkout is missing or outside managed storage"));
    // Named instead of covered by a default, so that a compiler's switch warning can point out a
    // newly added outcome. Both end in the general refusal below.
    case WorktreeSweepOutcome::kKeptDebris:
    case WorktreeSweepOutcome::kShared:
      break;
  }
  return fail(std::string("The checkout can no longer be verified safely"));
}

std::vector<CleanupCandidate> measure_cleanup_candidates(std::vector<CleanupCandidate> screened) {
  std::vector<CleanupCandidate> measured;
  for (auto& candidate : screened) {
    if (!session_processes_proven_absent(candidate.session_id)) continue;
    if (!verify_cleanup_checkout(candidate).has_value()) continue;
    auto bytes = directory_tree_bytes(candidate.worktree_path);
    // An unknown size drops the candidate, since it could be neither ordered nor counted in the
    // total.
    if (!bytes) continue;
    candidate.estimated_bytes = *bytes;
    measured.push_back(std::move(candidate));
  }
  return measured;
}

}  // namespace qz::worktree
