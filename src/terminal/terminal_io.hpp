#pragma once
// Driving a running terminal: input, resize and the session's list. Input
// passes the worktree-lifecycle admission, then every lock is let go before
// the text is queued on the terminal's non-blocking writer: a program that
// does not read its input fills the bounded queue and later input is
// refused, and no table of the pool waits on terminal I/O.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::agents {
class LiveSessions;
}
namespace qz::worktree {
class WorkspaceWriteGate;
}

namespace qz::terminal {

class TerminalPool;

// "Terminal not found: {id}" when no session lists it (the admission is not
// asked), the admission's refusal, or behind "Terminal error: ": "Terminal
// not found: {id}", "Terminal shutdown is pending and accepts no input:
// {id}", "Terminal input queue is full because the terminal is not reading
// its input: {id}", "Write failed: {error}" once the shell's side has closed.
boost::asio::awaitable<Result<void, std::string>> send_terminal_input(TerminalPool& pool,
                                                                      const worktree::WorkspaceWriteGate& admission,
                                                                      agents::LiveSessions& live_sessions,
                                                                      std::string terminal_id, std::string data);

// TerminalError "Terminal not found: {id}", "Terminal shutdown is pending and
// cannot be resized: {id}", "Resize failed: {error}".
boost::asio::awaitable<Result<void>> resize_terminal(TerminalPool& pool, std::string terminal_id, std::uint16_t cols,
                                                     std::uint16_t rows);

// The session's terminal ids in creation order; empty for an unknown session.
boost::asio::awaitable<std::vector<std::string>> list_terminals(TerminalPool& pool, std::string session_id);

}  // namespace qz::terminal
