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
#include "team/run/team_run_state.hpp"
#include "team/supervision/team_session_tables.hpp"
#include "team/waves/team_change_batch.hpp"

namespace qz::team {

class TeamRegistry;

// The coordinator's tick at `now_ms`: nothing while automation is paused,
// else the stall watchdog, the assignment and the digest steps.
[[nodiscard]] TeamChangeBatch tick_team_run_entry(TeamRunState& run, std::int64_t now_ms);
// A member's agent reported its provider quota spent: automation pauses for
// the quota and the run becomes "quota_paused" ("quota_paused", the member
// as actor). Nothing when the run is paused or its admission fenced
// already, so a second report records nothing.
[[nodiscard]] TeamChangeBatch record_quota_paused(TeamRunState& run, std::string_view session_id);
// Automation runs again: the run becomes "running" ("quota_resumed") and the
// assignment steps run. Nothing when automation was not paused.
[[nodiscard]] TeamChangeBatch resume_team_after_quota(TeamRunState& run, std::int64_t now_ms);

boost::asio::awaitable<Result<void, std::string>> tick_team_run(shell::ApplicationHandle app, TeamSessionTables tables,
                                                                TeamRegistry& registry, std::string run_id);
boost::asio::awaitable<Result<void, std::string>> set_team_run_paused(shell::ApplicationHandle app,
                                                                      TeamSessionTables tables, TeamRegistry& registry,
                                                                      std::string run_id, bool paused);
boost::asio::awaitable<Result<void, std::string>> resume_team_run_quota(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id);

}  // namespace qz::team
