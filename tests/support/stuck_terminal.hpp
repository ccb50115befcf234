#pragma once
// A terminal whose shell is never proven reaped: its reader task never ends
// and it has no group, so every close of it fails with "Terminal shutdown
// could not yet be confirmed; retry Stop: ordinary terminal child shutdown
// could not be confirmed by the PTY reader" and leaves it listed. The pool's
// reap waits are cut to a few milliseconds.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::testing {

inline constexpr const char* kStuckTerminalError =
    "Terminal error: Terminal shutdown could not yet be confirmed; retry Stop: ordinary terminal child shutdown could "
    "not be confirmed by the PTY reader";

inline boost::asio::awaitable<void> never_ending_reader() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Lists `id` for `session` (no session: not listed) with a stuck record.
inline void add_stuck_terminal(terminal::TerminalPool& pool, const boost::asio::any_io_executor& executor,
                               const std::string& session, const std::string& id) {
  pool.shutdown_timings.child_reap_first = std::chrono::milliseconds(5);
  pool.shutdown_timings.child_reap_after_kill = std::chrono::milliseconds(5);
  auto record = std::make_shared<terminal::TerminalRecord>();
  record->session_id = session;
  record->reader_task.emplace(rt::spawn(executor, never_ending_reader()));
  (*pool.terminals.try_lock())->insert_or_assign(id, std::move(record));
  if (!session.empty()) (**pool.session_terminals.try_lock())[session].push_back(id);
}

}  // namespace qz::testing
