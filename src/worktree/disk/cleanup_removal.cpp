/*
 * Works through the accepted checkouts in order, removing one only while the destination is short
 * of room and its proofs still hold. Each checkout ends either as a removed id or as one skipped
 * entry, and a skip does not stop the run. The free-byte figure carried from one round to the next
 * decides when removals stop, after which the remaining checkouts are all reported as skipped.
 */
#include "worktree/disk/cleanup_removal.hpp"

#include "worktree/disk/cleanup_measurement.hpp"
#include "worktree/disk/volume.hpp"
#include "worktree/removal/removal_entry_points.hpp"

namespace qz::worktree {
namespace cleanup_removal_detail {

CleanupSkippedEntry kept(const std::string& id, const char* code, std::string reason) {
  return CleanupSkippedEntry{id, code, std::move(reason)};
}

// The removal's verdict on a checkout it kept; nothing when it is gone.
std::optional<CleanupSkippedEntry> removal_skip(const std::string& id, WorktreeSweepOutcome outcome) {
  // A removal result becomes either nothing, meaning the checkout is gone, or the entry to report.
  // The debris and shared outcomes have no code of their own and take the general one after the
  // switch.
  switch (outcome) {
    case WorktreeSweepOutcome::kRemoved:
      return std::nullopt;
    case WorktreeSweepOutcome::kKeptDirty:
      return kept(id, "uncommittedWork", "The checkout gained uncommitted work and was kept");
    case WorktreeSweepOutcome::kKeptUnmerged:
      return kept(id, "unmergedCommits", "The checkout gained commits that are not integrated and was kept");
    case WorktreeSweepOutcome::kSkipped:
      return kept(id, "missingOrUnmanaged", "The checkout is missing or outside managed storage");
    case WorktreeSweepOutcome::kKeptDebris:
    case WorktreeSweepOutcome::kShared:
      break;
  }
  return kept(id, "unverifiableCheckout", "The checkout could not be verified and was kept");
}

}  // namespace cleanup_removal_detail

CleanupRemovalOutcome remove_cleanup_candidates(WorktreeLifecycleGuard lock, const std::filesystem::path& destination,
                                                const std::vector<CleanupCandidate>& accepted,
                                                std::uint64_t available_before, std::uint64_t required_bytes,
                                                const FreeBytesProbe& free_bytes) {
  using namespace cleanup_removal_detail;
  // Moving the guard into a local ties the lock to this function's scope, so it covers every
  // proof, removal and measurement, and is released on an early exit by exception too.
  const WorktreeLifecycleGuard held = std::move(lock);
  CleanupRemovalOutcome outcome;
  std::uint64_t available = free_bytes(destination).value_or(available_before);
  for (const auto& checkout : accepted) {
    const std::string& id = checkout.session_id;
    // Tested anew for each checkout. With 10 bytes required and 4 available, the first checkout is
    // tried; if 12 are measured after its removal, the later ones are skipped with this code.
    if (available >= required_bytes) {
      outcome.skipped.push_back(kept(id, "enoughSpaceAvailable", "Enough free space is already available"));
      continue;
    }
    // Comes before the checkout's own inspection, because a process still running could change the
    // tree after it had been verified.
    if (!session_processes_proven_absent(id)) {
      outcome.skipped.push_back(
          kept(id, "processNotProvenAbsent", "No safe proof exists that every session process has stopped"));
      continue;
    }
    // The failure text is passed on unchanged as the reason, so the user sees which check the
    // checkout did not pass.
    if (auto verified = verify_cleanup_checkout(checkout); !verified.has_value()) {
      outcome.skipped.push_back(kept(id, "revalidationFailed", std::move(verified.error())));
      continue;
    }
    const auto removal = remove_worktree_user_confirmed_held(checkout.project_path, checkout.worktree_path,
                                                             checkout.branch);
    // The removal can still keep a checkout that passed the checks above, so its own verdict
    // decides whether the id counts as removed.
    if (auto skip = removal_skip(id, removal)) {
      outcome.skipped.push_back(std::move(*skip));
      continue;
    }
    outcome.removed_session_ids.push_back(id);
    // A set, so a project that loses several worktrees is listed once.
    outcome.changed_project_paths.insert(checkout.project_path);
    // The volume is measured again instead of adding estimated_bytes, so the next decision rests
    // on the room actually gained.
    available = free_bytes(destination).value_or(available);
  }
  // Also runs when nothing was removed or accepted, so the reported figure is as recent as the
  // probe allows.
  outcome.last_available_bytes = free_bytes(destination).value_or(available);
  return outcome;
}

// Supplies the real volume measurement as the probe; all decisions stay in the overload above.
CleanupRemovalOutcome remove_cleanup_candidates(WorktreeLifecycleGuard lock, const std::filesystem::path& destination,
                                                const std::vector<CleanupCandidate>& accepted,
                                                std::uint64_t available_before, std::uint64_t required_bytes) {
  return remove_cleanup_candidates(std::move(lock), destination, accepted, available_before, required_bytes,
                                   [](const std::filesystem::path& path) { return available_disk_space(path); });
}

}  // namespace qz::worktree
