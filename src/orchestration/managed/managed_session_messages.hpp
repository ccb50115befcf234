#pragma once
// Sending the prompt of a managed writer turn to its agent. The session's
// turn lock is held from before the guards to after the agent took the
// prompt, so the send never interleaves with the turn's tool decisions or
// its completion; the lifecycle claim keeps a close of the same session out
// meanwhile (a close already under way refuses the send at once).
//
// In order: the id and owner checks; the live turn lock, awaited; the claim;
// the session again a live agent turn; the durable dispatch guards with the
// run's duration deadline (blocking pool); the writer turn armed (once per
// session, only after its frozen policy was published); the hand-off under
// the live-agent table, before the deadline when the run has one. A hand-off
// that fails after the turn was armed records the failure as the turn's
// terminal before its text is returned.
//
// It reads the installed registry, the lifecycle transitions and the live
// agents the session core hands out, and the main database.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "core/result.hpp"

namespace qz::agents {
class LifecycleTransitions;
class LiveAgents;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> send_managed_session_message(
    const agents::OrchestrationSessionSlot& sessions, agents::LifecycleTransitions& transitions,
    agents::LiveAgents& live_agents, storage::Database& database, std::string session_id,
    agents::OrchestrationAgentSessionOwner owner, std::string prompt);

}  // namespace qz::orchestration::managed
