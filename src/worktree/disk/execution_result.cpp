/*
 * Folds the admission check made before a clean-up, the selection's and the removal's outcomes and
 * a closing check into one result. A failed closing check returns its text alone and drops
 * everything else.
 */
#include "worktree/disk/execution_result.hpp"

namespace qz::worktree {

Result<CleanupExecutionResult, std::string> settle_cleanup_execution(
    const SessionDiskSpaceCheck& report, std::optional<std::string> support_session_id,
    std::vector<CleanupSkippedEntry> selection_skips, CleanupRemovalOutcome removal,
    const Result<SessionDiskSpaceCheck, std::string>& final_check) {
  if (!final_check.has_value()) return fail(final_check.error());
  CleanupExecutionResult result;
  result.debug_session_id = report.debug_session_id;
  result.support_session_id = std::move(support_session_id);
  result.available_bytes_before = report.available_bytes;
  const std::uint64_t last = removal.last_available_bytes;
  // Both counts are unsigned, so the comparison must come first: 10 GiB before and 12 GiB last
  // gives 2 GiB, while 10 before and 9 last gives 0 instead of wrapping round to a huge number.
  result.reclaimed_bytes = last > report.available_bytes ? last - report.available_bytes : 0;
  result.removed_session_ids = std::move(removal.removed_session_ids);
  result.skipped = std::move(selection_skips);
  result.skipped.insert(result.skipped.end(), std::make_move_iterator(removal.skipped.begin()),
                        std::make_move_iterator(removal.skipped.end()));
  result.destination_path = final_check->destination_path;
  result.required_bytes = final_check->required_bytes;
  result.available_bytes_after = final_check->available_bytes;
  result.has_enough_space = final_check->has_enough_space;
  return result;
}

}  // namespace qz::worktree
