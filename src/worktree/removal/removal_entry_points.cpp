/*
 * Starts the removal of a managed checkout under the lock its caller's situation calls for. The
 * classifying entry points meet in classify_then_remove, which may settle an interrupted add, asks
 * for a verdict and hands an eligible checkout to the staged removal. The session sweep judges
 * content alone and passes no branch expectation, so unmerged commits do not keep a checkout
 * there. The lock has to cover both the verdict and the removal, because the verdict holds only
 * for the state it was read from.
 */
#include "worktree/removal/removal_entry_points.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/panic/panic.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/guards/worktree_lifecycle_lock.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "worktree/removal/removal_verdicts.hpp"
#include "worktree/removal/safe_removal.hpp"
#include "worktree/removal/unfinished_add.hpp"

namespace qz::worktree {

namespace removal_entry_points_detail {

// Steps shared by the two classifying entry points, run under their lock.
WorktreeSweepOutcome classify_then_remove(const std::filesystem::path& project, const std::filesystem::path& checkout,
                                          const std::optional<std::string>& branch, WorktreeCleanupMode mode,
                                          UnfinishedAddPolicy unfinished_add = UnfinishedAddPolicy::kKeep) {
  struct stat info {};
  // Any stat failure gives kSkipped, not just a missing path. stat follows links, so a dangling
  // link counts as missing too.
  if (::stat(checkout.c_str(), &info) != 0) return WorktreeSweepOutcome::kSkipped;
  if (!git::is_within_managed_worktree_roots(checkout)) return WorktreeSweepOutcome::kSkipped;
  // Settling can change the checkout and its registration, so it comes before the facts scope
  // opens; facts read earlier could describe the state before it.
  if (unfinished_add == UnfinishedAddPolicy::kSettle && is_unfinished_worktree_add(checkout)) {
    switch (settle_unfinished_worktree_add(project, checkout)) {
      case UnfinishedAddSettlement::kUndone:
        return WorktreeSweepOutcome::kRemoved;
      case UnfinishedAddSettlement::kKept:
        return WorktreeSweepOutcome::kKeptDebris;
      // A finished add has left an ordinary checkout, which now needs the same verdict as any
      // other.
      case UnfinishedAddSettlement::kFinished:
        break;
    }
  }
  // The verdict and the checks before the move share one read of each
  // folder's repository facts; the re-checks after the move read again.
  git::RepositoryFactsScope facts;
  const WorktreeSweepOutcome verdict = classify_checkout_for_removal(project, checkout, branch, mode);
  // kRemoved means "eligible" at this point, as nothing has been deleted yet. Every other verdict
  // is final.
  if (verdict != WorktreeSweepOutcome::kRemoved) return verdict;
  // The expectation is present even when the branch inside it is empty. Its presence alone makes
  // the re-check after the move test that the project reaches HEAD.
  return quarantine_and_remove_checkout(project, checkout, BranchExpectation{branch}, mode);
}

}  // namespace removal_entry_points_detail

WorktreeSweepOutcome remove_worktree_user_confirmed(const std::filesystem::path& project,
                                                    const std::filesystem::path& checkout,
                                                    const std::optional<std::string>& branch,
                                                    UnfinishedAddPolicy unfinished_add) {
  // This local holds the lock until the function returns, so the verdict and the deletion run
  // under the same hold.
  auto lock = git::lock_worktree_lifecycle(project);
  if (!lock) return WorktreeSweepOutcome::kKeptDebris;
  return removal_entry_points_detail::classify_then_remove(project, checkout, branch, WorktreeCleanupMode::kUserConfirmed,
                                                           unfinished_add);
}

WorktreeSweepOutcome remove_worktree_user_confirmed_held(const std::filesystem::path& project,
                                                         const std::filesystem::path& checkout,
                                                         const std::optional<std::string>& branch) {
  std::lock_guard repository(git::repository_mutex_for(project));
  // No policy is passed, so the default kKeep applies and an interrupted add is left as it is.
  return removal_entry_points_detail::classify_then_remove(project, checkout, branch, WorktreeCleanupMode::kUserConfirmed);
}

WorktreeSweepOutcome remove_worktree_automatic(const std::filesystem::path& project,
                                               const std::filesystem::path& checkout,
                                               const std::optional<std::string>& branch) {
  std::lock_guard repository(git::repository_mutex_for(project));
  return removal_entry_points_detail::classify_then_remove(project, checkout, branch, WorktreeCleanupMode::kAutomatic,
                                                           UnfinishedAddPolicy::kSettle);
}

WorktreeSweepOutcome reclaim_worktree_checkout_held(const std::unique_lock<std::mutex>& held,
                                                    const std::filesystem::path& project,
                                                    const std::filesystem::path& checkout) {
  // Locking the mutex again would deadlock, so the caller's lock is tested instead. The test shows
  // that some mutex is owned; that it is this project's is for the caller to ensure.
  if (!held.owns_lock()) QZ_PANIC("reclaim of {} without the repository mutex", checkout.string());
  // The missing branch still becomes a BranchExpectation in classify_then_remove, so the project
  // must reach HEAD although no branch is named.
  return removal_entry_points_detail::classify_then_remove(project, checkout, std::nullopt,
                                                           WorktreeCleanupMode::kAutomatic);
}

WorktreeSweepOutcome remove_session_worktree_serialized(const std::filesystem::path& project,
                                                        const std::filesystem::path& checkout) {
  std::lock_guard repository(git::repository_mutex_for(project));
  return sweep_session_checkout(project, checkout);
}

WorktreeSweepOutcome sweep_session_checkout(const std::filesystem::path& project, const std::filesystem::path& checkout) {
  git::RepositoryFactsScope facts;
  // The session's agent is stopped: the status may refresh the index, so
  // the re-check after the move compares stat data instead of reading every
  // file of a checkout written moments ago again.
  if (auto verdict = classify_checkout_content(project, checkout, WorktreeCleanupMode::kAutomatic, false,
                                               StatusIndexUse::kRefresh)) {
    return *verdict;
  }
  // A nullopt here, unlike a BranchExpectation holding nullopt, turns off the merge tests after
  // the move as well. This matches the classification above, which did not ask whether HEAD is
  // merged.
  return quarantine_and_remove_checkout(project, checkout, std::nullopt, WorktreeCleanupMode::kAutomatic);
}

WorktreeSweepOutcome sweep_session_checkout_locked(const std::filesystem::path& project,
                                                   const std::filesystem::path& checkout) {
  auto lock = git::lock_worktree_lifecycle(project);
  if (!lock) return WorktreeSweepOutcome::kKeptDebris;
  return sweep_session_checkout(project, checkout);
}

}  // namespace qz::worktree
