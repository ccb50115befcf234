/*
 * Three entry points change a live run's automation in the same way: find the entry under the
 * run-table lock, collect the effects in a batch, and pass it to advance_team_run once the locked
 * block has ended. Unpausing and reopening the budget both finish with the same resume step, which
 * they enter with the paused flag set. They differ in their use of the store: unpausing reads it
 * and refuses if the run is fenced, while reopening writes it first and then updates memory.
 */
#include "team/run/team_run_controls.hpp"

#include <fmt/format.h>

#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/supervision/team_automation_steps.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

namespace {

// The durable fence and status of a run, read before a user's unpause.
struct DurableHold {
  // Empty when the run has no control row, which unpausing does not treat as a fence.
  std::optional<std::string> admission_state;
  std::string status;
};

}  // namespace

boost::asio::awaitable<Result<void, std::string>> tick_team_run(shell::ApplicationHandle app, TeamSessionTables tables,
                                                                TeamRegistry& registry, std::string run_id) {
  TeamChangeBatch batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    // A run that is gone has nothing to tick, so this is a success, unlike in set_team_run_paused.
    if (found == runs->end()) co_return Result<void, std::string>{};
    batch = tick_team_run_entry(found->second, time::unix_millis());
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_team_run_paused(shell::ApplicationHandle app,
                                                                      TeamSessionTables tables, TeamRegistry& registry,
                                                                      std::string run_id, bool paused) {
  // Filled only for an unpause and read before the run table is locked, so the store is not
  // awaited under that lock. Pausing needs nothing from the store.
  DurableHold hold;
  if (!paused) {
    auto read = [run_id](storage::Database& db) -> Result<DurableHold> {
      QZ_TRY(auto control, team::get_team_run_control(db, run_id));
      QZ_TRY(auto row, storage::get_team_run(db, run_id));
      DurableHold found;
      if (control) found.admission_state = control->admission_state;
      if (row) found.status = row->status;
      return found;
    };
    QZ_CO_TRY(hold, co_await on_team_database(tables.database(), std::move(read)));
  }
  TeamChangeBatch batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    TeamRunState& run = found->second;
    TeamCoordinator& coordinator = run.coordinator;
    // Already in the requested state: no event is added and the pause reason is kept. A user's
    // pause on a run paused for quota thus does not overwrite kQuota with kUser.
    if (coordinator.paused == paused) co_return Result<void, std::string>{};
    if (!paused) {
      // Either source is enough to refuse, so a quota pause known only to memory or only to the
      // row still holds.
      if (coordinator.pause_reason == TeamPauseReason::kQuota || hold.status == "quota_paused") {
        co_return fail(fmt::format(
            "Team run {} is paused for its provider quota; its budget must be reopened before it resumes", run_id));
      }
      // A state other than "open" blocks the unpause, since automation would resume while turns
      // were still refused.
      if (hold.admission_state && *hold.admission_state != "open") {
        co_return fail(
            fmt::format("Team run {} admission is {}; its automation cannot resume", run_id, *hold.admission_state));
      }
    }
    coordinator.paused = paused;
    batch.changed = true;
    if (paused) {
      coordinator.pause_reason = TeamPauseReason::kUser;
      batch.add_event("automation_paused", std::nullopt, "{}");
    } else {
      // Added before the resume step's own changes, so the event comes first in the batch.
      batch.add_event("automation_resumed", std::nullopt, "{}");
      // Set back to true for the resume step, which resume_team_run_quota enters in the same way.
      // The false assigned above therefore does not reach that step.
      coordinator.paused = true;
      // The resume step's wave requests come along with its messages and
      // writes: it has already marked a wave it asks to verify as under
      // verification, and no later tick would ask for it again.
      batch.append(resume_team_after_quota(run, time::unix_millis()));
    }
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> resume_team_run_quota(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id) {
  TeamChangeBatch batch;
  {
    // Admission lock first, run table second, the same order as in complete_team_run, so the two
    // cannot deadlock on this pair.
    auto operation = co_await registry.admission_locks.lock(run_id);
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return Result<void, std::string>{};
    TeamRunState& run = found->second;
    // Checked before anything is written: a refusal leaves both the stored fence and the entry as
    // they were.
    if (!run.runtime.active_root_turns.empty() || !run.runtime.active_native_children.empty()) {
      co_return fail(std::string("Team cannot reopen its budget while turns from the closed epoch are active"));
    }
    // Both locks stay held: no admission can slip between the check above
    // and the reopened fence.
    auto reopen = [run_id](storage::Database& db) {
      return team::reopen_team_admission(db, run_id, time::unix_millis());
    };
    // The store comes first. If the write fails, the function returns here and the entry in memory
    // stays closed, in step with the row.
    QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(reopen)));
    // The quota's fence is lifted: turns are admitted again.
    run.runtime.admission_closed = false;
    run.runtime.cancellation = TeamCancellationState::kActive;
    // Only a cancelling run goes back to executing; a run in another phase keeps it.
    if (run.runtime.phase == TeamRunPhase::kCancelling) run.runtime.phase = TeamRunPhase::kExecuting;
    // Whatever held automation, the budget is back: the resume step runs.
    run.coordinator.paused = true;
    batch = resume_team_after_quota(run, time::unix_millis());
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
