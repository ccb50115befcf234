#pragma once
// Shutting down the integrated terminals of one session when it closes: the
// close arms the shutdown early (before the agent stops), finishes it after
// the agent and the builds are gone, then confirms that nothing of the
// session's terminals is left. Errors are TerminalError values.
//
// Only the session's terminals listed in the pool are known here; the pty
// layer (creation refused while a shutdown is armed, working-folder tracking)
// extends these when it exists.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::terminal {

class TerminalPool;

// Held by the close from arming to its end. Movable, not copyable.
class TerminalShutdownGuard {
 public:
  explicit TerminalShutdownGuard(std::string session_id) : session_id_(std::move(session_id)) {}
  TerminalShutdownGuard(TerminalShutdownGuard&&) noexcept = default;
  TerminalShutdownGuard& operator=(TerminalShutdownGuard&&) = delete;

  [[nodiscard]] const std::string& session_id() const { return session_id_; }

 private:
  std::string session_id_;
};

// Never fails.
TerminalShutdownGuard begin_session_terminal_shutdown(TerminalPool& pool, std::string session_id);

// Shuts down every terminal listed for the guard's session (concurrently) and
// forgets the ones whose end was confirmed. Fails with the pool's
// "<n> terminal shutdown(s) remain unresolved: ..." text.
boost::asio::awaitable<Result<void>> finish_session_terminal_shutdown(TerminalPool& pool,
                                                                      const TerminalShutdownGuard& guard);

// Fails with "Terminals of session {id} are still running in {workspace}"
// while any terminal is still listed for the session.
boost::asio::awaitable<Result<void>> confirm_session_terminals_stopped(TerminalPool& pool, std::string session_id,
                                                                       std::string workspace_path);

}  // namespace qz::terminal
