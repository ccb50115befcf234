/*
 * Brings a live run's database rows, in-memory slots and admission into line with what a member
 * did: ended a turn, produced output, crashed or ran out of quota. Each entry point changes the
 * rows, looks the run up again under the table lock, collects the consequences in a change batch
 * and passes that batch to hand_on once its locks are released. A run that has left the table ends
 * the work with no batch handed on. Where a fence cannot be stored, admission is closed in memory
 * instead.
 */
#include "team/supervision/team_turn_settlement.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "team/admission/team_admission_fence.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/restore/team_member_recovery.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_turn_store.hpp"
#include "team/store/team_turns.hpp"
#include "team/supervision/team_automation_steps.hpp"
#include "team/supervision/team_reply_intake.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kTurnLog = "quillarbor_lib::commands::team";

using FinishedTurn = Result<std::optional<team::TeamTurnRecord>, std::string>;

// Ends the rows still active for this member, using the time at which the database job runs. The
// lambda owns copies of both ids, so the job does not depend on the caller's references. Callers
// log a failure and carry on, because the in-memory cleanup has to happen either way.
boost::asio::awaitable<Result<std::uint64_t, std::string>> interrupt_member_rows(const TeamMemberEvents& events,
                                                                                  const std::string& run_id,
                                                                                  const std::string& session_id) {
  auto reconcile = [run_id, session_id](storage::Database& db) {
    return team::reconcile_active_team_member_turns(db, run_id, session_id, time::unix_millis());
  };
  co_return co_await on_team_database(events.database(), std::move(reconcile));
}

}  // namespace

// Settles in a fixed order: finish the row, refresh the metrics, prove idleness, then update the
// run in memory. The admission lock spans all of it, so no new turn of this run can be admitted
// between finishing the old row and freeing its slots.
boost::asio::awaitable<void> settle_member_turn(const TeamMemberEvents& events, std::string run_id,
                                                std::string session_id, std::optional<TeamUsageObservation> usage,
                                                std::string status) {
  TeamRegistry& registry = *events.registry;
  storage::Database& database = events.database();
  // Held in an optional so that it can be released by hand before the batch is handed on, rather
  // than at the end of the coroutine.
  std::optional<TeamKeyedLocks::Guard> attribution(co_await registry.admission_locks.lock(run_id));

  auto finish = [run_id, session_id, status, usage](storage::Database& db) {
    team::TeamTurnFinish finished{.run_id = run_id, .session_id = session_id, .status = status};
    // Without an observation the token fields keep their defaults. The values are the deltas of
    // this observation, not running totals.
    if (usage) {
      finished.input_tokens = usage->input_delta;
      finished.output_tokens = usage->output_delta;
      finished.reasoning_tokens = usage->reasoning_delta;
      finished.cached_input_tokens = usage->cached_input_delta;
    }
    finished.completed_at = time::unix_millis();
    return team::finish_team_turn(db, finished);
  };
  // Three results are told apart later: an error, an empty optional when no admitted turn matched,
  // and the finished record. A metrics failure below replaces any of them with an error, so even
  // an unmatched turn end then takes the error branch and closes admission locally.
  FinishedTurn outcome = co_await on_team_database(database, std::move(finish));
  // Metrics that cannot be read leave the turn's booking unproven.
  if (auto refreshed = co_await refresh_team_runtime_metrics(registry, database, run_id); !refreshed) {
    outcome = fail(std::move(refreshed.error()));
  }

  // Asked before the run table is locked, since the proof suspends. The one answer decides both
  // whether leftover rows are interrupted and whether the slots are released, which keeps the
  // database and memory in agreement.
  const bool idle = co_await member_proves_idle(events, session_id);
  if (idle) {
    // An idle member runs none of its sub-agents any more.
    if (auto reconciled = co_await interrupt_member_rows(events, run_id, session_id); !reconciled) {
      QZ_LOG_WARN(kTurnLog, "[team {}] could not reconcile terminal child turns for {}: {}", run_id, session_id,
                  reconciled.error());
    }
    (void)co_await refresh_team_runtime_metrics(registry, database, run_id);
  }

  TeamChangeBatch batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    // The run may have ended during the awaits above. The database work stands, but there is no
    // state left to update and no batch to hand on.
    if (found == runs->end()) co_return;
    TeamRunState& run = found->second;
    const std::int64_t now = time::unix_millis();
    if (usage) record_member_usage(run.runtime, session_id, *usage, now);
    // An idle member's slots are free before its reply is taken in, so the
    // work and the digest the reply leads to count them free; a member that
    // may still be busy keeps them.
    if (idle) release_member_turn_slots(run.runtime, session_id);
    // The reply is taken in whatever the outcome was, so a bookkeeping failure does not lose what
    // the member said. A violation found below is appended after the reply's own changes.
    batch = take_member_reply(run, session_id, now);
    if (!outcome) {
      QZ_LOG_ERROR(kTurnLog, "[team {}] could not finish turn attribution for {}: {}", run_id, session_id,
                   outcome.error());
      // Closes admission in memory only and adds nothing to the batch; the reply's changes are
      // still handed on.
      close_admission_locally(run);
    } else if (!outcome->has_value()) {
      // A turn ended that was never admitted.
      auto fenced = co_await close_team_admission(database, run_id, run, false);
      // The violation is reported only with the epoch of a stored fence. If storing fails, the run
      // is closed in memory and the error is just logged.
      if (fenced) {
        batch.append(team_violation_batch(session_id, kUnattributedTurnEnd, fenced->cancellation_epoch));
      } else {
        QZ_LOG_ERROR(kTurnLog, "[team {}] could not persist {} fence: {}", run_id, kUnattributedTurnEnd,
                     fenced.error());
        close_admission_locally(run);
      }
    }
  }
  attribution.reset();
  events.hand_on(run_id, std::move(batch));
}

// Checks for an admitted turn twice, because the run table is unlocked during the idle proof and
// may have changed by the time it is locked again. Only a member with no active root turn and no
// proof of idleness gets fenced.
boost::asio::awaitable<void> fence_unadmitted_output(const TeamMemberEvents& events, std::string run_id,
                                                     std::string session_id) {
  TeamRegistry& registry = *events.registry;
  std::optional<TeamKeyedLocks::Guard> attribution(co_await registry.admission_locks.lock(run_id));
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end() || found->second.runtime.active_root_turns.contains(session_id)) co_return;
  }
  // Late output of a turn that has ended.
  if (co_await member_proves_idle(events, session_id)) co_return;

  // Stays empty when the fence could not be stored; the coroutine then stops before the interrupt
  // and the hand-over, with admission closed in memory.
  std::optional<TeamChangeBatch> batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end() || found->second.runtime.active_root_turns.contains(session_id)) co_return;
    auto fenced = co_await close_team_admission(events.database(), run_id, found->second, false);
    if (fenced) {
      batch = team_violation_batch(session_id, kUnadmittedRootTurn, fenced->cancellation_epoch);
    } else {
      close_admission_locally(found->second);
      QZ_LOG_ERROR(kTurnLog, "[team {}] could not fence unadmitted root: {}", run_id, fenced.error());
    }
  }
  attribution.reset();
  if (!batch) co_return;
  // Interrupts only after both locks are released, as stopping an agent can take up to the
  // interrupt limit. With no live agents the interrupt is skipped, but the violation is still
  // handed on.
  if (events.live_agents != nullptr) {
    const std::vector<std::string> member{session_id};
    co_await interrupt_team_members(*events.live_agents, run_id, member, events.interrupt_limit);
  }
  events.hand_on(run_id, std::move(*batch));
}

// Needs no idle proof, unlike a normal turn end. A failed row update is only logged, so the slots
// are still released and the crash still recorded.
boost::asio::awaitable<void> terminalize_crashed_member(const TeamMemberEvents& events, std::string run_id,
                                                        std::string session_id) {
  TeamRegistry& registry = *events.registry;
  if (auto reconciled = co_await interrupt_member_rows(events, run_id, session_id); !reconciled) {
    QZ_LOG_WARN(kTurnLog, "[team {}] could not terminalize crashed turns for {}: {}", run_id, session_id,
                reconciled.error());
  }
  (void)co_await refresh_team_runtime_metrics(registry, events.database(), run_id);
  TeamChangeBatch batch;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    // A process that is gone runs no turn: its rows were interrupted above.
    release_member_turn_slots(found->second.runtime, session_id);
    batch = record_member_crash(found->second, session_id, time::unix_millis());
  }
  events.hand_on(run_id, std::move(batch));
}

// Both locks live in the inner block, so they are gone before the hand-over on the last line. The
// pause batch is built first and gains the admission event only if the fence was stored; otherwise
// the early return drops the whole batch.
boost::asio::awaitable<void> fence_quota_exhausted(const TeamMemberEvents& events, std::string run_id,
                                                   std::string session_id) {
  TeamRegistry& registry = *events.registry;
  TeamChangeBatch batch;
  {
    auto attribution = co_await registry.admission_locks.lock(run_id);
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    TeamRunState& run = found->second;
    batch = record_quota_paused(run, session_id);
    auto fenced = co_await close_team_admission(events.database(), run_id, run, true);
    if (fenced) {
      batch.add_event("budget_admission_closed", session_id,
                      budget_admission_closed_payload(fenced->cancellation_epoch, fenced->active_turns_json));
      batch.changed = true;
    } else {
      // The run stays closed here; a pause whose fence was never recorded
      // is not announced either.
      close_admission_locally(run);
      QZ_LOG_ERROR(kTurnLog, "[team {}] could not persist quota fence: {}", run_id, fenced.error());
      co_return;
    }
  }
  events.hand_on(run_id, std::move(batch));
}

}  // namespace qz::team
