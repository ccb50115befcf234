#pragma once
// The answer of a disk clean-up once its removal task has run. A final
// disk-space check that fails ends the clean-up with its text, although the
// removed worktrees stay removed: the interface previews again and sees what
// is left. Pure.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/admission.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/disk/cleanup_removal.hpp"

namespace qz::worktree {

// `report` is the request's admission check, measured before anything was
// removed; `selection_skips` come first in `skipped`, then the removal's.
// reclaimedBytes is the removal's last free bytes minus the bytes before, or
// 0 when the volume filled up meanwhile.
[[nodiscard]] Result<CleanupExecutionResult, std::string> settle_cleanup_execution(
    const SessionDiskSpaceCheck& report, std::optional<std::string> support_session_id,
    std::vector<CleanupSkippedEntry> selection_skips, CleanupRemovalOutcome removal,
    const Result<SessionDiskSpaceCheck, std::string>& final_check);

}  // namespace qz::worktree
