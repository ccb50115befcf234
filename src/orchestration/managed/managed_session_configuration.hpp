#pragma once
// Configuring a managed writer session before its turn: the frozen
// permission mode (and, for a Codex agent, its sandbox policy) is applied to
// the live agent, then the writer policy is published, which is what lets
// the turn be armed. The session must be a live agent turn of exactly the
// given owner, before and after the agent was changed.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/agent_session.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "settings/codex_session_policy.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> configure_managed_session(
    agents::AppState& state, std::string session_id, agents::OrchestrationAgentSessionOwner owner,
    agents::SessionMode mode, std::optional<settings::CodexSessionPolicy> codex_policy);

}  // namespace qz::orchestration::managed
