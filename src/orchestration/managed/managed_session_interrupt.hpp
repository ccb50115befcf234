#pragma once
// Interrupting a managed session's current turn. Works while a cancellation
// of the session is under way (the stop form of the turn lock), but never on
// a reviewer session, which the backend cleans up. The turn lock is held
// while the agent takes the request, so the interrupt never lands between a
// tool decision and its reply; the session's open questions end with it.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "core/result.hpp"

namespace qz::agents {
class ApprovalBroker;
class LiveAgents;
}  // namespace qz::agents

namespace qz::orchestration::managed {

// The agent sends its interrupt control request under a new request id.
// Reads the installed registry, the approval broker and the live agents the
// session core hands out.
boost::asio::awaitable<Result<void, std::string>> interrupt_managed_session(
    const agents::OrchestrationSessionSlot& sessions, agents::ApprovalBroker& approval_broker,
    agents::LiveAgents& live_agents, std::string session_id, agents::OrchestrationAgentSessionOwner owner);

}  // namespace qz::orchestration::managed
