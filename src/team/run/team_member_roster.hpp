#pragma once
// Changing who works in a running team and under which rules: a worker
// that reached a safe close boundary leaves the run, and the run's
// ownership mode is switched with every worker's agent re-given the one
// Team worker policy while the whole team is idle and unreachable for
// prompts. Worker updates run one at a time and are undone newest first
// when one fails.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "settings/codex_session_policy.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::agents {
class LiveAgents;
}
namespace qz::storage {
class Database;
}

namespace qz::team {

class TeamRegistry;

// Every Team worker's Codex agent runs read-only, asks before anything
// untrusted, and has no network, whatever the ownership mode.
inline constexpr settings::CodexSessionPolicy kTeamWorkerCodexPolicy{settings::CodexSandboxMode::kReadOnly,
                                                                     settings::CodexApprovalPolicy::kUntrusted, false};

// A worker without a task that is draining, crashed or closed leaves the
// run with its claims, its bridge and its index entry; its row is closed.
boost::asio::awaitable<Result<void, std::string>> close_team_member(shell::ApplicationHandle app,
                                                                    storage::Database& database, TeamRegistry& registry,
                                                                    std::string run_id, std::string session_id);

boost::asio::awaitable<Result<void, std::string>> set_team_ownership_mode(shell::ApplicationHandle app,
                                                                          storage::Database& database,
                                                                          agents::LiveAgents& live_agents,
                                                                          TeamRegistry& registry, std::string run_id,
                                                                          std::string mode, TeamWaveLimits limits = {});

}  // namespace qz::team
