#pragma once
// Scaling a running team between 2 and 5 members: the request is bounded by
// the run's economic evidence, the multiplier (and, unless the run scales
// adaptively, the caps in its configuration) is stored, and the roster
// change is worked out. Growing reserves the free worker slots the
// interface must fill; shrinking puts the highest-slot workers into
// draining and names those that hold no task and can close at once. No
// process is started or stopped here. Announced as "team_scaled".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/store/team_records.hpp"

namespace qz::team {

class TeamRegistry;

// The most members the run's evidence allows when the user picks the size.
[[nodiscard]] std::uint32_t team_evidence_cap(const TeamEconomicsStatus& economics);

// The roster half of a scale, under the run table lock: the slots to fill
// on the way up, or the workers drained on the way down (their durable
// writes and events appended to `batch`).
[[nodiscard]] Result<void, std::string> plan_team_roster_scale(TeamRunState& run, std::uint32_t target,
                                                               TeamScaleResult& result, TeamChangeBatch& batch);

boost::asio::awaitable<Result<TeamScaleResult, std::string>> scale_team_run(shell::ApplicationHandle app,
                                                                            TeamSessionTables tables,
                                                                            TeamRegistry& registry, std::string run_id,
                                                                            std::uint32_t target_multiplier,
                                                                            bool adaptive);

}  // namespace qz::team
