#pragma once
// Whether an integrated terminal can still write a repository: the check a
// checkout's removal and a supervised integration make before they start. A
// terminal counts until its close is confirmed (its working directory is
// the last thing a successful close removes). Runs on the async runtime;
// each table of the pool is locked alone, only for its copy, and the path
// comparisons run on the blocking pool with nothing locked.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::terminal {

class TerminalPool;

// Refuses while a terminal of the session is registered, or another terminal
// works in the same repository as one of the paths (blank paths skipped; any
// worktree of the repository counts): "Cannot start supervised integration
// while a terminal can still write this repository: {id} ({cwd}), .... Stop
// the terminal, wait for confirmed shutdown, and retry." with the entries
// sorted by id, then directory.
boost::asio::awaitable<Result<void, std::string>> ensure_no_terminal_writes_repository(
    TerminalPool& pool, std::string session_id, std::vector<std::string> checkout_paths);

}  // namespace qz::terminal
