#pragma once
// Shutting down the terminals of one session (its close, the clean-up of a
// closed session's workspace, a dev server's terminal set). The caller arms
// a guard first: from then on no terminal of the session is created, and a
// second shutdown of the session waits for the guard to go. Errors are
// TerminalError values.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync/async_mutex.hpp"

namespace qz::terminal {

class TerminalPool;
struct SessionShutdownRecord;

// Held by the caller from arming to its end; dropping it raises the
// generation, clears `active`, then releases the record's lock. Movable.
class TerminalShutdownGuard {
 public:
  TerminalShutdownGuard(std::string session_id, std::shared_ptr<SessionShutdownRecord> record,
                        sync::AsyncMutex::Guard lock)
      : session_id_(std::move(session_id)), record_(std::move(record)), lock_(std::move(lock)) {}
  TerminalShutdownGuard(TerminalShutdownGuard&&) noexcept = default;
  TerminalShutdownGuard& operator=(TerminalShutdownGuard&&) = delete;
  ~TerminalShutdownGuard();

  [[nodiscard]] const std::string& session_id() const { return session_id_; }
  [[nodiscard]] const std::shared_ptr<SessionShutdownRecord>& record() const { return record_; }

 private:
  std::string session_id_;
  std::shared_ptr<SessionShutdownRecord> record_;
  sync::AsyncMutex::Guard lock_;
};

// Waits for the session's record lock (no time limit), then arms. Never fails.
boost::asio::awaitable<TerminalShutdownGuard> begin_session_terminal_shutdown(TerminalPool& pool,
                                                                              std::string session_id);

// Stops every terminal listed for the guard's session, then drops the
// session's list if it is left empty. Fails with "Terminal shutdown guard is
// not active for session: {id}" for a guard not armed on the session's
// record (nothing stopped), or with stop_terminals' text.
boost::asio::awaitable<Result<void>> finish_session_terminal_shutdown(TerminalPool& pool,
                                                                      const TerminalShutdownGuard& guard);

// Stops the terminals still listed for the session and every terminal whose
// working directory lies inside the workspace path (sorted ids); the result
// of stop_terminals.
boost::asio::awaitable<Result<void>> confirm_session_terminals_stopped(TerminalPool& pool, std::string session_id,
                                                                       std::string workspace_path);

// Arm, finish, drop the guard: the finish's result.
boost::asio::awaitable<Result<void>> shutdown_session_terminals(TerminalPool& pool, std::string session_id);

}  // namespace qz::terminal
