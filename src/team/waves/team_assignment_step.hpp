#pragma once
// The two steps that keep a run moving after any change: the assignment step
// (worker parallelism, the wave gate, handing out ready tasks, requesting a
// finished wave's verification) and the lead's status digest within the
// injection budget. Both change the run in place and describe the rest in
// the batch.

#include <cstdint>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

void assign_team_task(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms);
void deliver_team_digest(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms);

}  // namespace qz::team
