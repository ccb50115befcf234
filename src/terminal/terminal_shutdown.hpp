#pragma once
// Closing a terminal with proof. A terminal is gone only when its reader has
// reaped the shell and, for an owned group, the group's whole session is
// proven ended (TERM, the pool's grace, KILL) and its ownership record
// settled. Otherwise its record goes back into the pool under the same id,
// without input or resize, and the close fails with a text that asks for
// another Stop. The record is out of `terminals` while a close works on it;
// its session list entry and working directory go last, on success.
//
// Failures (TerminalError): "Terminal shutdown is still in progress; retry
// Stop: {id}" and "Terminal shutdown could not yet be confirmed; retry Stop:
// {reason}". An id no table knows closes at once. Logs under
// quillarbor_lib::terminal::pty_manager.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::terminal {

class TerminalPool;
struct TerminalRecord;

enum class ReaderExit : std::uint8_t { kFinished, kTimedOut, kFailed };
struct ReaderWait {
  ReaderExit exit = ReaderExit::kFinished;
  std::string failure;  // kFailed: the task's end as the runtime words it
};

// Waits at most `limit` for the record's reader task: finished (also when
// there is none; the task is then taken), timed out (the task stays), or
// failed (taken).
boost::asio::awaitable<ReaderWait> await_reader_exit(TerminalRecord& record, std::chrono::milliseconds limit);

boost::asio::awaitable<Result<void>> shutdown_terminal(TerminalPool& pool, std::string terminal_id);

// One shutdown per id, all at once; fails with "{n} terminal shutdown(s)
// remain unresolved: {id}: {error}; ..." in the order given.
boost::asio::awaitable<Result<void>> stop_terminals(TerminalPool& pool, std::vector<std::string> terminal_ids);

// The application's exit step: every terminal stopped, waited for at most
// five seconds (the stop keeps running after that); what could not be
// proven closed is logged.
boost::asio::awaitable<void> shutdown_terminals_at_exit(TerminalPool& pool);

}  // namespace qz::terminal
