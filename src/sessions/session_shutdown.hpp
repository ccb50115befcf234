#pragma once
// The sessions' part of the exit clean-up.

#include <boost/asio/awaitable.hpp>

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// Shuts down the agents of the live sessions, then those of the
// recovery-held sessions (one at a time, no time limit), then sets every
// session's stop signal. Each table is emptied under its lock and the agents
// are shut down after the lock is released.
boost::asio::awaitable<void> shut_down_session_agents(agents::AppState& state);

}  // namespace qz::sessions
