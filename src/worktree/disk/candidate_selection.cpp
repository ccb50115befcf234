/*
 * Filters stored session rows down to worktrees that may be offered for clean-up, then sorts them
 * once they have been sized. Selection compares each row with the snapshot first and consults the
 * binding checks afterwards; sizes are still 0 at that point, so ordering belongs after
 * measurement.
 */
#include "worktree/disk/candidate_selection.hpp"

#include <algorithm>


namespace qz::worktree {

Result<std::vector<CleanupCandidate>, std::string> select_cleanup_candidates(const CleanupProtectedState& state,
                                                                             const SessionBindingChecks& checks) {
  std::vector<CleanupCandidate> accepted;
  for (const auto& row : state.rows) {
    auto candidate = cleanup_candidate_from_session_row(row);
    if (!candidate) continue;
    const std::string& id = candidate->session_id;
    if (state.reattach_target && same_path(state.reattach_target->path, candidate->worktree_path)) continue;
    if (state.open_session_ids.contains(id) || state.open_row_ids.contains(id) || state.lifecycle_ids.contains(id)) {
      continue;
    }
    // A session closed in this run is still registered with the app; only a
    // later run may offer its checkout.
    if (std::ranges::any_of(state.live_sessions, [&](const LiveSessionView& live) { return live.id == id; })) continue;
    if (state.agent_handle_ids.contains(id) || state.recovering_ids.contains(id)) continue;
    if (checkout_referenced_by_other_session(state.rows, *candidate)) continue;
    if (checkout_in_use_by_live_session(state.rows, state.live_sessions, *candidate)) continue;
    // A failed look-up ends the whole selection, while the two guards below merely skip the row.
    QZ_TRY(const bool bound, checks.managed_binding(id));
    if (bound) continue;
    if (!checks.session_mutation(id).has_value()) continue;
    if (!checks.repository_mutation(candidate->project_path).has_value()) continue;
    // Removing a checkout on another volume would free nothing where the new session needs room.
    if (!same_filesystem(state.destination_path, candidate->worktree_path)) continue;
    if (std::ranges::any_of(accepted, [&](const CleanupCandidate& kept) {
          return same_path(kept.worktree_path, candidate->worktree_path);
        })) {
      continue;
    }
    // This move has to come last, because id refers to a string inside candidate.
    accepted.push_back(std::move(*candidate));
  }
  return accepted;
}

OrderedCandidates order_cleanup_candidates(std::vector<CleanupCandidate> measured) {
  // Sizes 5, 9 and 9 for sessions c, b and a come out as a, b, c with a total of 23. The id
  // tie-break keeps the order independent of the input.
  std::ranges::stable_sort(measured, [](const CleanupCandidate& a, const CleanupCandidate& b) {
    if (a.estimated_bytes != b.estimated_bytes) return a.estimated_bytes > b.estimated_bytes;
    return a.session_id < b.session_id;
  });
  std::uint64_t total = 0;
  for (const auto& candidate : measured) total = saturating_byte_sum(total, candidate.estimated_bytes);
  return OrderedCandidates{std::move(measured), total};
}

}  // namespace qz::worktree
