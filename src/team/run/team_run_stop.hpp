#pragma once
// Stopping a whole team while keeping its lead: admission closes under a
// new cancellation epoch (raised once, however often the stop is asked
// for), every worker is force-stopped in the registry and torn down, every
// member's turn is interrupted, the team is given a bounded time to become
// quiet, no worker may come back with a process, and the lead must end up
// idle with its process kept. "stop_all", "member_force_stopped" for each
// worker, "stop_quiescence_timeout" when the grace runs out, and
// "stop_zero_orphan_proven" mark the stop.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::team {

class TeamRegistry;

struct TeamStopTimings {
  std::chrono::milliseconds quiescence{5000};
  std::chrono::milliseconds pass_pause{100};
  std::chrono::milliseconds lead_idle{2000};
  std::chrono::milliseconds lead_attempt{500};
  std::chrono::milliseconds interrupt{5000};
};

// The worker becomes closed and its task goes back to the board, where the
// next assignment step may hand it out; the batch persists that and records
// "member_force_stopped". "unknown team member {id}" for a session outside
// the run.
[[nodiscard]] Result<TeamChangeBatch, std::string> record_member_force_stopped(TeamRunState& run,
                                                                               std::string_view session_id,
                                                                               std::int64_t now_ms);

boost::asio::awaitable<Result<void, std::string>> stop_all_team_members(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id,
                                                                        TeamStopTimings timings = {});

}  // namespace qz::team
