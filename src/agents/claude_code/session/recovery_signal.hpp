#pragma once
// Setting and awaiting the start-up signal "the interface has recovered the
// previous run's sessions" (agents/startup_recovery.hpp). The ready command
// sets it; the start-up worktree collection waits for it (under a time limit
// of its own).

#include <boost/asio/awaitable.hpp>

#include "agents/startup_recovery.hpp"

namespace qz::agents {

// Sets the flag; only the first call wakes the waiters.
void mark_startup_session_recovery_complete(StartupRecovery& recovery);

// Completes once the flag is set (at once when it already is). Never fails
// on its own; cancelling it leaves the signal as it was.
boost::asio::awaitable<void> wait_for_startup_session_recovery(StartupRecovery& recovery);

}  // namespace qz::agents
