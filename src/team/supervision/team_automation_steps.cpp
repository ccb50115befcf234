#include "team/supervision/team_automation_steps.hpp"

#include <string>

#include "team/supervision/team_watchdogs.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

TeamChangeBatch tick_team_run_entry(TeamRunState& run, std::int64_t now_ms) {
  TeamChangeBatch batch;
  // A closed admission (a stop, a spent quota, a closing run) halts the
  // coordination as a pause does: nothing it built could be delivered.
  if (run.coordinator.paused || run.runtime.admission_closed) return batch;
  batch = record_stall_nudges(run, now_ms);
  assign_team_task(run, batch, now_ms);
  deliver_team_digest(run, batch, now_ms);
  return batch;
}

TeamChangeBatch record_quota_paused(TeamRunState& run, std::string_view session_id) {
  TeamChangeBatch batch;
  // A run whose admission is fenced already was paused or stopped for
  // another reason; the quota changes nothing more.
  if (run.coordinator.paused || run.runtime.admission_closed) return batch;
  run.coordinator.paused = true;
  run.coordinator.pause_reason = TeamPauseReason::kQuota;
  run.runtime.admission_closed = true;
  batch.changes.emplace_back(SetRunStatus{"quota_paused"});
  batch.add_event("quota_paused", std::string(session_id), "{}");
  batch.changed = true;
  return batch;
}

TeamChangeBatch resume_team_after_quota(TeamRunState& run, std::int64_t now_ms) {
  TeamChangeBatch batch;
  if (!run.coordinator.paused) return batch;
  run.coordinator.paused = false;
  run.coordinator.pause_reason = TeamPauseReason::kNone;
  batch.changes.emplace_back(SetRunStatus{"running"});
  batch.add_event("quota_resumed", std::nullopt, "{}");
  assign_team_task(run, batch, now_ms);
  deliver_team_digest(run, batch, now_ms);
  batch.changed = true;
  return batch;
}

}  // namespace qz::team
