/*
 * Makes shutdown records on demand and gathers the ids of all terminals for the final stop.
 */
#include "terminal/terminal_pool.hpp"

#include <set>

#include "terminal/terminal_shutdown.hpp"

namespace qz::terminal {

boost::asio::awaitable<std::shared_ptr<SessionShutdownRecord>> get_or_create_shutdown_record(TerminalPool& pool,
                                                                                             std::string session_id) {
  auto records = co_await pool.session_shutdowns.lock();
  // A new session id gets a null pointer here, filled under the same lock, so concurrent callers
  // share one record.
  auto& record = (*records)[session_id];
  if (!record) record = std::make_shared<SessionShutdownRecord>();
  co_return record;
}

boost::asio::awaitable<Result<void>> shutdown_all_terminals(TerminalPool& pool) {
  // One table alone may miss a terminal: while a close works on it, it is out of `terminals` but
  // keeps its working directory entry.
  std::set<std::string> ids;
  {
    auto sessions = co_await pool.session_terminals.lock();
    for (const auto& [session, terminal_ids] : *sessions) ids.insert(terminal_ids.begin(), terminal_ids.end());
  }
  {
    auto terminals = co_await pool.terminals.lock();
    for (const auto& [id, record] : *terminals) ids.insert(id);
  }
  {
    auto workdirs = co_await pool.terminal_workdirs.lock();
    for (const auto& [id, workdir] : *workdirs) ids.insert(id);
  }
  co_return co_await stop_terminals(pool, std::vector<std::string>(ids.begin(), ids.end()));
}

}  // namespace qz::terminal
