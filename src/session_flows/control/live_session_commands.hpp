#pragma once
// Commands that act on a live session's agent without changing the
// session's lifecycle: interrupt its turn, ask it for its capabilities,
// report whether its process runs and read the conversation id the agent
// reported. Each refuses orchestration-owned sessions first; none takes the
// prompt lock, the lifecycle claim or the worktree guard.
//
// interrupt and initialize hold the live-agent table while the agent takes
// the control request (so they wait for a prompt being handed over), and
// record the request as pending before its line is queued, so that an early
// answer of the agent always finds it.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// "Session not found: {id}", or the agent's own error text.
boost::asio::awaitable<Result<void, std::string>> interrupt_session(agents::AppState& state, std::string session_id);
boost::asio::awaitable<Result<void, std::string>> initialize_session(agents::AppState& state, std::string session_id);

// False for a session without an agent.
boost::asio::awaitable<Result<bool, std::string>> check_process_alive(agents::AppState& state, std::string session_id);

// The id the agent reported while it ran, else the stored one; none when
// both are blank or missing. A failed read is the database error's text.
boost::asio::awaitable<Result<std::optional<std::string>, std::string>> get_durable_cli_session_id(
    agents::AppState& state, std::string session_id);

}  // namespace qz::session_flows
