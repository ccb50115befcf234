#pragma once
// Interrupting a managed session's current turn. Works while a cancellation
// of the session is under way (the stop form of the turn lock), but never on
// a reviewer session, which the backend cleans up. The turn lock is held
// while the agent takes the request, so the interrupt never lands between a
// tool decision and its reply; the session's open questions end with it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::orchestration::managed {

// The agent sends its interrupt control request under a new request id.
boost::asio::awaitable<Result<void, std::string>> interrupt_managed_session(
    agents::AppState& state, std::string session_id, agents::OrchestrationAgentSessionOwner owner);

}  // namespace qz::orchestration::managed
