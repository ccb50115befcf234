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
// (held for one look-up) and, through TerminalAdmission, the main database
// and the session core's worktree lifecycle gate.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::storage {
class Database;
}

namespace qz::terminal {

// TerminalAdmission: what the terminal, build and dev-server starts hold for
// their admission, one object registered among the managed state objects (by
// the terminal subsystem): the open main database, which the supervised-
// integration guards read, and the process's worktree lifecycle gate, the one
// the session core holds and hands out (never a second one). It keeps nothing
// else between calls, so it needs no lock of its own.
class TerminalAdmission {
 public:
  TerminalAdmission(storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate)
      : database_(database), lifecycle_gate_(std::move(lifecycle_gate)) {}
  TerminalAdmission(const TerminalAdmission&) = delete;
  TerminalAdmission& operator=(const TerminalAdmission&) = delete;

  [[nodiscard]] storage::Database& database() const { return database_; }
  // What acquire_worktree_lifecycle_lock queues on.
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate() const { return lifecycle_gate_; }

 private:
  storage::Database& database_;
  const std::shared_ptr<sync::AsyncMutex> lifecycle_gate_;
};

boost::asio::awaitable<Result<worktree::WorktreeLifecycleGuard, std::string>> await_worktree_lifecycle_for_terminal(
    std::optional<std::string> working_directory, std::string session_id, const TerminalAdmission& admission,
    agents::LiveSessions& live_sessions);

}  // namespace qz::terminal
