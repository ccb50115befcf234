#pragma once
// The coordinator's side of a worker coming back or going down: a worker whose
// agent runs again is idle (a crashed one revived, only by a rebuild) or, when
// it still holds a task, working with a recap of its durable assignment,
// within the hourly injection budget; a crashed worker gives its task
// back to the board and its claims up. Both change the run in place and
// describe the rest in the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::string_view kTeamRebuildNotice =
    "Your previous rollout was unavailable, so this worker was rebuilt with the durable Team contract.";
inline constexpr std::string_view kTeamResumeNotice =
    "Your previous Codex thread was resumed after the Quillarbor restart.";

[[nodiscard]] TeamChangeBatch recover_team_member(TeamRunState& run, std::string_view session_id, bool rebuilt,
                                                  std::int64_t now_ms);
// What a worker leaving at once gives back: its claims (its own, then its
// task's) and the task, which is on the board again as todo.
struct ReturnedWork {
  std::vector<TeamClaim> released;
  std::optional<std::string> task;
};
[[nodiscard]] ReturnedWork take_member_work(TeamCoordinator& coordinator, TeamMember& member);
// "; <label> returned to the board", or nothing when no task went back.
[[nodiscard]] std::string returned_task_suffix(const ReturnedWork& work);
// One claim release per task among `released`, in the order first named.
void queue_claim_releases(TeamChangeBatch& batch, const std::vector<TeamClaim>& released);

// A crashed worker's task goes back to the board and the rest of the team
// goes on; a crashed lead pauses the run, which is then interrupted.
[[nodiscard]] TeamChangeBatch record_member_crash(TeamRunState& run, std::string_view session_id,
                                                  std::int64_t now_ms);

}  // namespace qz::team
