/*
 * Finds a terminal in the pool's tables, copies out the shared channel pointer and works on the
 * channel after the table lock is gone. Input goes through three look-ups: the owning session, the
 * working directory, then, once admitted, the channel. Resizing needs only the terminal's record.
 */
#include "terminal/terminal_io.hpp"

#include <algorithm>
#include <cerrno>

#include "core/app_error.hpp"
#include "platform/pty/pty_channel.hpp"
#include "terminal/terminal_admission.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::terminal {

boost::asio::awaitable<Result<void, std::string>> send_terminal_input(TerminalPool& pool,
                                                                      const worktree::WorkspaceWriteGate& admission,
                                                                      agents::LiveSessions& live_sessions,
                                                                      std::string terminal_id, std::string data) {
  std::optional<std::string> owner;
  {
    auto sessions = co_await pool.session_terminals.lock();
    // The table maps sessions to terminals, so finding the owner means searching every list until
    // one names the id.
    for (const auto& [session, ids] : *sessions) {
      if (std::ranges::find(ids, terminal_id) != ids.end()) {
        owner = session;
        break;
      }
    }
  }
  if (!owner) co_return fail("Terminal not found: " + terminal_id);
  std::optional<std::string> workdir;
  {
    auto workdirs = co_await pool.terminal_workdirs.lock();
    // A terminal without an entry leaves this empty, and the admission then checks only what it
    // knows of the session.
    if (auto found = workdirs->find(terminal_id); found != workdirs->end()) workdir = found->second;
  }
  // `admitted` lives until the coroutine ends, so the look-up and the queueing below still run
  // under the admission.
  QZ_CO_TRY(auto admitted,
            co_await await_worktree_lifecycle_for_terminal(std::move(workdir), *owner, admission, live_sessions));
  std::shared_ptr<pty::PtyChannel> writer;
  {
    // Looked up only after the admission: a close may have taken the record out of the table
    // during that wait.
    auto terminals = co_await pool.terminals.lock();
    auto found = terminals->find(terminal_id);
    if (found == terminals->end()) co_return fail(AppError::terminal("Terminal not found: " + terminal_id).display());
    // The shared pointer keeps the channel alive after the table lock is released, even if a close
    // drops the record meanwhile.
    writer = found->second->writer;
  }
  const auto refused_input = AppError::terminal("Terminal shutdown is pending and accepts no input: " + terminal_id);
  if (!writer) co_return fail(refused_input.display());
  // Success means the text was accepted into the queue, not that the program has read it.
  switch (writer->queue_input(data)) {
    case pty::InputQueued::kQueued:
      break;
    case pty::InputQueued::kClosed:
      // The shell's side has closed: the terminal answers as a write would.
      co_return fail(AppError::terminal("Write failed: " + IoError::from_errno(EIO).display()).display());
    case pty::InputQueued::kFull:
      co_return fail(AppError::terminal("Terminal input queue is full because the terminal is not reading its input: " +
                                        terminal_id)
                         .display());
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void>> resize_terminal(TerminalPool& pool, std::string terminal_id, std::uint16_t cols,
                                                     std::uint16_t rows) {
  std::shared_ptr<pty::PtyChannel> master;
  {
    auto terminals = co_await pool.terminals.lock();
    auto found = terminals->find(terminal_id);
    if (found == terminals->end()) co_return fail(AppError::terminal("Terminal not found: " + terminal_id));
    master = found->second->master;
  }
  if (!master) co_return fail(AppError::terminal("Terminal shutdown is pending and cannot be resized: " + terminal_id));
  // The order here is rows, then cols, the reverse of the parameters; the named fields keep them
  // apart. A call with cols 80 and rows 24 passes rows 24, cols 80.
  if (auto resized = master->resize({.rows = rows, .cols = cols}); !resized.has_value()) {
    co_return fail(AppError::terminal("Resize failed: " + resized.error().display()));
  }
  co_return Result<void>{};
}

boost::asio::awaitable<std::vector<std::string>> list_terminals(TerminalPool& pool, std::string session_id) {
  auto sessions = co_await pool.session_terminals.lock();
  auto found = sessions->find(session_id);
  // Answers a copy, so the caller holds no reference into the table. Using find instead of
  // operator[] keeps an unknown session from gaining an entry.
  co_return found == sessions->end() ? std::vector<std::string>{} : found->second;
}

}  // namespace qz::terminal
