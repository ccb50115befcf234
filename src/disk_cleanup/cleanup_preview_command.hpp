#pragma once
// preview_session_disk_cleanup: the read-only first step of a low-disk
// clean-up. Measures the space again, lists the closed sessions' worktrees
// whose removal would free space where the starting session needs it
// (largest first), and binds the list to a single-use token in the preview
// registry, which is its only lasting effect. Runs on the async runtime;
// file-system, git and database work runs on the blocking pool, and the
// worktree lifecycle lock is held only while candidates are screened for
// writers.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"
#include "worktree/disk/cleanup_records.hpp"
#include "worktree/disk/cleanup_request_checks.hpp"
#include "worktree/disk/session_ownership.hpp"

namespace qz::agents {
struct StartupRecovery;
}
namespace qz::terminal {
class TerminalPool;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::disk_cleanup {

struct CleanupPreviewRequest {
  worktree::CleanupRequestArguments arguments;
  std::optional<std::string> support_session_id;
  std::vector<std::string> open_session_ids;
};

// Fails, at the first failing step, with the id, cancel, start-up recovery,
// ownership, argument, reattach and measurement texts, the support-session
// texts ("supportSessionUnavailable: ...", "supportSessionProjectMismatch:
// ..."), the database's display text, "Session lifecycle registry is
// unavailable", the lifecycle lock's text, "Disk cleanup preview task
// failed: {failure}", or the registry's refusal at registration. The
// screening queues on the write gate's lifecycle gate.
boost::asio::awaitable<Result<worktree::CleanupPreviewResult, std::string>> preview_session_disk_cleanup(
    worktree::CleanupSessionSources sessions, const agents::StartupRecovery& recovery,
    worktree::WorkspaceWriteGate& write_gate, terminal::TerminalPool& terminals,
    worktree::CleanupPreviewRegistry& registry, CleanupPreviewRequest request);

}  // namespace qz::disk_cleanup
