#pragma once
// Sending a control request to a session's agent with its pending record
// written first, so that the message router always finds the record however
// early the agent answers.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/agent_session.hpp"
#include "agents/session_tables/pending_control_requests.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Records `pending` under `request_id`, then sends the request under that
// id. An agent that sends under an id of its own gets the record moved to
// that id once the send returns; a failed send takes the record back and
// answers the agent's error text. Answers the id the record ends under.
boost::asio::awaitable<Result<std::string, std::string>> send_recorded_control_request(agents::AppState& state,
                                                                               agents::AgentSession& agent,
                                                                               std::string request_id,
                                                                               agents::ControlRequest request,
                                                                               agents::PendingControlRequest pending);

}  // namespace qz::session_flows
