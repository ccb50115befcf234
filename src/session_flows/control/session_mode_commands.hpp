#pragma once
// The permission-mode and response-only commands of a session:
// set_session_mode (the change itself is permission_mode_change.hpp's),
// sync_session_mode, which records a mode the agent already has without
// telling it, and set_session_response_only, which puts the session into the
// tool-approval server's response-only set (every tool call it asks for is
// then denied) or takes it out. Each refuses an orchestration-owned session
// first ("... cannot be reconfigured ..."). Nothing is stored in the
// database and no event is emitted.
//
// Log target quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/permission_mode.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// See change_session_permission_mode.
boost::asio::awaitable<Result<void, std::string>> set_session_mode(agents::AppState& state, std::string session_id,
                                                                  agents::PermissionMode mode,
                                                                  std::optional<bool> require_control_ack);

// Sets the session's recorded mode, also for an id without a session.
boost::asio::awaitable<Result<void, std::string>> sync_session_mode(agents::AppState& state, std::string session_id,
                                                                   agents::PermissionMode mode);

// Enabling needs a running agent: "Session not found: {id}", "Session is not
// running: {id}". Disabling always succeeds.
boost::asio::awaitable<Result<void, std::string>> set_session_response_only(agents::AppState& state,
                                                                           std::string session_id, bool enabled);

}  // namespace qz::session_flows
