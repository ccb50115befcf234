#pragma once
// Synchronous commands of the low-disk recovery flow.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"
#include "worktree/disk/cleanup_records.hpp"

namespace qz::commands {

// Revokes the debug session's clean-up previews and blocks new ones for
// 600 s; while its clean-up executes nothing changes (cancelled false).
// "debugSessionId must be a valid UUID", "Disk cleanup preview registry is
// unavailable".
Result<worktree::DiskRecoveryCancelResult, std::string> cancel_session_disk_recovery(
    worktree::CleanupPreviewRegistry& registry, const std::string& debug_session_id);

}  // namespace qz::commands
