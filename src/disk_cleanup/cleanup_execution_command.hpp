#pragma once
// execute_session_disk_cleanup: carries out a clean-up the user chose from a
// preview, and nothing else. The request must still describe the previewed
// situation (the token is used up either way); under the worktree lifecycle
// lock every chosen candidate is judged again against a fresh snapshot and
// the writer-absence gate, and the removal task removes the accepted ones
// until the destination has room. Runs on the async runtime; the lock file,
// the removal and the final measurement run on the blocking pool. The
// execution lease of the preview's debug session is retired on every way
// out, also when the command is abandoned.

#include <boost/asio/awaitable.hpp>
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
namespace qz::project_context {
class PromptContextEngine;
}
namespace qz::terminal {
class TerminalPool;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::disk_cleanup {

struct CleanupExecutionRequest {
  worktree::CleanupRequestArguments arguments;
  std::optional<std::string> support_session_id;
  std::vector<std::string> open_session_ids;
  std::string preview_token;
  std::vector<std::string> candidate_ids;
};

// Kept candidates are entries of `skipped`, never failures. Failures: the
// request checks' texts, the registry's ("previewToken must be a valid
// cleanup preview token", "The cleanup preview expired or was already used;
// preview again", "cleanupCancelled: ...", "cleanupInProgress: ..."), "The
// cleanup request no longer matches its preview; create a new preview", the
// lifecycle lock's texts, "The reattach workspace changed after the cleanup
// preview; preview again", the database's display text, "Session lifecycle
// registry is unavailable", "Disk cleanup task failed: {failure}". Once
// worktrees may have been removed the command answers: a failing final
// measurement is logged and the removal's last measurement answers instead.
// The lock is taken on the write gate's lifecycle gate; the projects whose
// worktrees went are refreshed through the prompt context engine.
boost::asio::awaitable<Result<worktree::CleanupExecutionResult, std::string>> execute_session_disk_cleanup(
    worktree::CleanupSessionSources sessions, const agents::StartupRecovery& recovery,
    worktree::WorkspaceWriteGate& write_gate, project_context::PromptContextEngine& context_engine,
    terminal::TerminalPool& terminals, worktree::CleanupPreviewRegistry& registry, CleanupExecutionRequest request);

}  // namespace qz::disk_cleanup
