#pragma once
// The two steps that keep a run moving after any change: the assignment step
// (worker parallelism, the wave gate, handing out ready tasks, requesting a
// finished wave's verification) and the lead's status digest within the
// injection budget. Both change the run in place and describe the rest in
// the batch.

#include <cstdint>
#include <optional>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

// The current wave when it is ready for verification: something in it awaits
// verification and everything else in it is done.
[[nodiscard]] std::optional<std::uint64_t> wave_ready_for_verification(const TeamCoordinator& coordinator);

void assign_team_task(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms);
void deliver_team_digest(TeamRunState& run, TeamChangeBatch& batch, std::int64_t now_ms);

}  // namespace qz::team
