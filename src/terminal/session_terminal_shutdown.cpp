#include "terminal/session_terminal_shutdown.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::terminal {

TerminalShutdownGuard begin_session_terminal_shutdown(TerminalPool& /*pool*/, std::string session_id) {
  return TerminalShutdownGuard(std::move(session_id));
}

boost::asio::awaitable<Result<void>> finish_session_terminal_shutdown(TerminalPool& pool,
                                                                      const TerminalShutdownGuard& guard) {
  std::vector<std::string> ids;
  {
    auto sessions = co_await pool.sessions.lock();
    auto found = sessions->find(guard.session_id());
    if (found != sessions->end()) ids = found->second;
  }
  if (ids.empty()) co_return Result<void>{};
  auto stopped = co_await pool.shutdown_terminals_by_id(ids);
  if (!stopped) co_return stopped;
  {
    auto terminals = co_await pool.terminals.lock();
    for (const auto& id : ids) terminals->erase(id);
  }
  {
    auto sessions = co_await pool.sessions.lock();
    sessions->erase(guard.session_id());
  }
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> confirm_session_terminals_stopped(TerminalPool& pool, std::string session_id,
                                                                       std::string workspace_path) {
  auto sessions = co_await pool.sessions.lock();
  auto found = sessions->find(session_id);
  if (found == sessions->end() || found->second.empty()) co_return Result<void>{};
  co_return fail(AppError::terminal(
      fmt::format("Terminals of session {} are still running in {}", session_id, workspace_path)));
}

}  // namespace qz::terminal
