#pragma once
// Ending a live Team run normally: its admission closed, its members given a
// bounded time to become idle, its open turns settled, the lead's native
// multi-agent preference put back, the run marked completed durably and in
// memory, every member unbound, every registry table emptied of it, and one
// "team:event" run_completed sent. A run left unfinished in the store with
// its admission already closed and no live entry (stopped, then the
// application restarted) is finished from its rows alone.

#include <boost/asio/awaitable.hpp>

#include <chrono>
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

struct TeamCompletionTimings {
  std::chrono::milliseconds quiescence{5000};
  std::chrono::milliseconds pass_pause{100};
  std::chrono::milliseconds preference_switch{5000};
};

// What it asks of the session core: the lead's live agent, and the table of
// sessions whose native multi-agent switch is on, which it sets for the lead.
boost::asio::awaitable<Result<void, std::string>> complete_team_run(shell::ApplicationHandle app,
                                                                    storage::Database& database,
                                                                    agents::LiveAgents& live_agents,
                                                                    agents::CodexMultiAgentSessions& multi_agent,
                                                                    TeamRegistry& registry, std::string run_id,
                                                                    TeamCompletionTimings timings = {});

}  // namespace qz::team
