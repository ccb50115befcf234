#pragma once
// The project-context lease of a stopped session that gets its agent back:
// taken before the restart, given back when the restart fails (the session
// stays stopped). Never fails the resume.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Takes the lease for the session's live record (nothing without one or
// without project context); a refused lease is logged by the lease itself.
boost::asio::awaitable<void> take_resumed_session_lease(shell::ApplicationHandle app, agents::AppState& state,
                                                        std::string session_id);

// `restarted` unchanged; a failed restart gives the lease back first.
boost::asio::awaitable<Result<void, std::string>> settle_resumed_session_lease(agents::AppState& state,
                                                                              std::string session_id,
                                                                              Result<void, std::string> restarted);

}  // namespace qz::session_flows
