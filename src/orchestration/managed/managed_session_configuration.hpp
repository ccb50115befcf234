#pragma once
// Configuring a managed writer session before its turn: the frozen
// permission mode (and, for a Codex agent, its sandbox policy) is applied to
// the live agent, then the writer policy is published, which is what lets
// the turn be armed. The session must be a live agent turn of exactly the
// given owner, before and after the agent was changed. It reads the
// installed registry, the live agents and the session modes the session core
// hands out, the very ones it holds.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "agents/agent_session.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents {
class LiveAgents;
class SessionModes;
}  // namespace qz::agents

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> configure_managed_session(
    const agents::OrchestrationSessionSlot& sessions, agents::LiveAgents& live_agents,
    agents::SessionModes& session_modes, std::string session_id, agents::OrchestrationAgentSessionOwner owner,
    agents::SessionMode mode, std::optional<settings::CodexSessionPolicy> codex_policy);

}  // namespace qz::orchestration::managed
