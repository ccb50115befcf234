#pragma once
// Driving a running team's automation without changing its members: a tick
// of the coordinator, the user's pause and unpause, and the reopening of a
// budget after a provider quota pause. Each changes the live run under the
// run-table lock, then hands what that produced to the supervision step
// with every lock released.
//
// Unpausing lifts only what the user may lift: a quota pause keeps the
// admission fence closing until the budget is reopened, so writing
// "running" over it would leave a run that looks alive and admits nothing.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<Result<void, std::string>> tick_team_run(shell::ApplicationHandle app, TeamSessionTables tables,
                                                                TeamRegistry& registry, std::string run_id);
boost::asio::awaitable<Result<void, std::string>> set_team_run_paused(shell::ApplicationHandle app,
                                                                      TeamSessionTables tables, TeamRegistry& registry,
                                                                      std::string run_id, bool paused);
boost::asio::awaitable<Result<void, std::string>> resume_team_run_quota(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id);

}  // namespace qz::team
