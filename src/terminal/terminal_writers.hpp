#pragma once
// Whether an integrated terminal can still write a repository: the check a
// checkout's removal and a supervised integration make before they start.
// Runs on the async runtime; each table of the pool is locked alone, only
// for its copy.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::terminal {

class TerminalPool;

// Refuses while a terminal of the session is registered, or another terminal
// works in the same repository as one of the paths (blank paths skipped):
// "Cannot start supervised integration while a terminal can still write this
// repository: {id (cwd)}, .... Stop the terminal, wait for confirmed
// shutdown, and retry." with the entries sorted. The pool keeps no working
// directories yet, so the session's terminals are listed as "<cwd
// unavailable>" and no other terminal can be placed in a repository.
boost::asio::awaitable<Result<void, std::string>> ensure_no_terminal_writes_repository(
    TerminalPool& pool, std::string session_id, std::vector<std::string> checkout_paths);

}  // namespace qz::terminal
