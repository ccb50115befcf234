#pragma once
// The coordinator's side of a worker coming back or going down: a rebuilt
// worker is idle again (a crashed one revived) or, when it still holds a
// task, is sent its assignment once more; a crashed worker gives its task
// back to the board and its claims up. Both change the run in place and
// describe the rest in the batch.

#include <cstdint>
#include <string_view>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::string_view kTeamRebuildNotice =
    "Your previous rollout was unavailable, so this worker was rebuilt with the durable Team contract.";

[[nodiscard]] TeamChangeBatch recover_team_member(TeamRunState& run, std::string_view session_id, bool rebuilt,
                                                  std::int64_t now_ms);
[[nodiscard]] TeamChangeBatch record_member_crash(TeamRunState& run, std::string_view session_id,
                                                  std::int64_t now_ms);

}  // namespace qz::team
