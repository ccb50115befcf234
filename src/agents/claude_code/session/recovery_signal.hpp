#pragma once
// The one-shot start-up signal "the interface has recovered the previous
// run's sessions", carried by AppState's flag and notification. The ready
// command sets it; the start-up worktree collection waits for it (under a
// time limit of its own).

#include <boost/asio/awaitable.hpp>

#include "agents/app_state.hpp"

namespace qz::agents {

// Sets the flag; only the first call wakes the waiters.
void mark_startup_session_recovery_complete(AppState& state);

// Completes once the flag is set (at once when it already is). Never fails
// on its own; cancelling it leaves the signal as it was.
boost::asio::awaitable<void> wait_for_startup_session_recovery(AppState& state);

}  // namespace qz::agents
