#pragma once
// The worktree-lifecycle admission a terminal passes before it starts or is
// written to: the worktree lifecycle lock (held by the returned guard until
// the caller's operation is over, so no worktree is created or removed
// meanwhile), then the supervised-integration guards for the session and for
// each distinct path among the working directory (when not blank) and the
// live session's project and worktree. Refusal texts are the lock's and the
// guards' own; the lock is released with a refusal.
//
// The admission reads the live-session table the session core hands out
// (held for one look-up) and, through the workspace write gate, the main
// database and the session core's worktree lifecycle gate.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::terminal {

boost::asio::awaitable<Result<worktree::WorktreeLifecycleGuard, std::string>> await_worktree_lifecycle_for_terminal(
    std::optional<std::string> working_directory, std::string session_id, const worktree::WorkspaceWriteGate& admission,
    agents::LiveSessions& live_sessions);

}  // namespace qz::terminal
