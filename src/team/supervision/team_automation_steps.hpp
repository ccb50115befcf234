#pragma once
// The coordination steps behind a run's automation switches: the
// coordinator's tick, a quota pause and the resume after it. Pure: each
// changes the run entry it is given and returns the batch to carry out; the
// caller holds the registry's run table.

#include <cstdint>
#include <string_view>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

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

}  // namespace qz::team
