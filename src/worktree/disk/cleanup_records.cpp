/*
 * Derives a preview's totals from its candidates, available_bytes and required_bytes, which must
 * be filled in first; saturation keeps a huge sum from wrapping to a small one.
 */
#include "worktree/disk/cleanup_records.hpp"

namespace qz::worktree {

void settle_preview_totals(CleanupPreviewResult& result) {
  std::uint64_t reclaimable = 0;
  for (const auto& candidate : result.candidates) {
    reclaimable = saturating_byte_sum(reclaimable, candidate.estimated_bytes);
  }
  result.reclaimable_bytes = reclaimable;
  result.would_have_enough_space = saturating_byte_sum(result.available_bytes, reclaimable) >= result.required_bytes;
}

}  // namespace qz::worktree
