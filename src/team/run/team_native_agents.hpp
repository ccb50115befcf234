#pragma once
// Keeping members' native sub-agents off while a team runs: the run's ×N
// is the global cap on its model turns, and an agent's own sub-agents would
// escape it. Two switches of the run's settings go through here: the
// native multi-agent choice (every live member is switched off whatever is
// asked; the choice is only remembered) and the workers' single-agent
// restriction (which can only be switched on). Members are switched one at
// a time and put back newest first when one fails.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {
class CodexMultiAgentSessions;
class LiveAgents;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<Result<void, std::string>> set_team_native_multi_agent(
    shell::ApplicationHandle app, storage::Database& database, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, TeamRegistry& registry, std::string run_id, bool enabled);

boost::asio::awaitable<Result<void, std::string>> set_team_worker_agent_restriction(
    shell::ApplicationHandle app, storage::Database& database, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, TeamRegistry& registry, std::string run_id, bool restricted);

}  // namespace qz::team
