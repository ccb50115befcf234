/*
 * Stops team workers by force, either one in the run's records or a whole team with its processes,
 * while the lead's process is kept. Stopping the team closes admission first, then records the
 * workers as stopped, interrupts the members and waits for quiet. It then tears the worker
 * processes down, proves that none is left and that the lead is idle, and settles the stored turns
 * before the fence is finally closed. The lifecycle and admission locks are held from start to
 * end, which keeps a scale of the same run out. A failed proof returns early, so the steps after
 * it may rely on the ones before.
 */
#include "team/run/team_run_stop.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "core/log/log.hpp"
#include "core/sync/join_handle.hpp"
#include "core/time/clock.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_admission_fence.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/members/team_session_steps_internal.hpp"
#include "team/restore/team_member_recovery.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_turns.hpp"
#include "team/store/team_verification.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

namespace {

using Clock = std::chrono::steady_clock;

// For events that belong to the run as a whole, hence no member id; the changed flag is set
// because the batch carries no other change.
TeamChangeBatch event_batch(std::string_view kind, std::string payload) {
  TeamChangeBatch batch;
  batch.add_event(kind, std::nullopt, std::move(payload));
  batch.changed = true;
  return batch;
}

// The lead keeps its process and must prove its turn idle in time.
boost::asio::awaitable<Result<void, std::string>> wait_for_idle_lead(agents::LiveAgents& live_agents,
                                                                     const std::string& lead,
                                                                     const TeamStopTimings& timings) {
  const auto deadline = Clock::now() + timings.lead_idle;
  auto executor = co_await boost::asio::this_coro::executor;
  const std::string too_late =
      fmt::format("preserved Team lead {} did not become idle within {} ms", lead, timings.lead_idle.count());
  for (;;) {
    std::optional<agents::DetachedAgentTask<bool>> probe;
    {
      // The agent table is locked just long enough to start the probe. The answer is awaited after
      // the lock is released, so a slow lead does not block other users of the table.
      auto agents = co_await live_agents.lock();
      auto found = agents->find(lead);
      if (found == agents->end() || found->second == nullptr) {
        co_return fail(fmt::format("preserved Team lead {} has no live process", lead));
      }
      probe = found->second->probe_recovery_occupancy();
    }
    // An agent that offers no probe fails at once, because waiting longer could not prove
    // anything.
    if (!probe) co_return fail(fmt::format("{} cannot prove its turn is idle", lead));
    if (Clock::now() >= deadline) co_return fail(too_late);
    // One attempt is cut off at lead_attempt or at the overall deadline, whichever comes first:
    // with 200 ms left and a 1000 ms attempt, it waits 200 ms.
    auto answer = co_await await_until(std::move(*probe), std::min(deadline, Clock::now() + timings.lead_attempt));
    // There are three layers here: no answer means the attempt timed out and is tried again, an
    // answer without a value means the probe failed, and a value says whether the lead is idle.
    if (answer && !answer->has_value()) {
      co_return fail(fmt::format("{} idle check failed: {}", lead, answer->error().display()));
    }
    if (answer && **answer) co_return Result<void, std::string>{};
    // Checked again before the pause so that an expired wait does not sleep first.
    if (Clock::now() >= deadline) co_return fail(too_late);
    boost::asio::steady_timer pause(executor, timings.pass_pause);
    co_await pause.async_wait(boost::asio::use_awaitable);
  }
}

// Every worker's agent taken out of the registry at once and torn down
// together; a teardown that fails is only logged.
boost::asio::awaitable<void> tear_down_workers(agents::LiveAgents& live_agents, const std::vector<std::string>& workers) {
  // Handles are moved out under the lock and stopped after it is released, so the slow teardown
  // does not hold up the table. A worker without an entry has nothing to stop and is skipped.
  std::vector<std::pair<std::string, agents::AgentHandle>> taken;
  {
    auto agents = co_await live_agents.lock();
    for (const std::string& worker : workers) {
      auto found = agents->find(worker);
      if (found == agents->end()) continue;
      taken.emplace_back(worker, std::move(found->second));
      agents->erase(found);
    }
  }
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<void>> stops;
  for (auto& [worker, handle] : taken) {
    // All stops are started before the first is joined, so the wait is about that of the slowest
    // one and not the sum.
    stops.push_back(rt::spawn(executor, sessions::stop_team_worker_process(worker, std::move(handle))));
  }
  for (auto& stop : stops) (void)co_await stop.join();
}

// No worker may still own a process once its agent is gone: the census of
// every worker runs together, and each one left is named.
boost::asio::awaitable<Result<void, std::string>> prove_workers_gone(const std::vector<std::string>& workers) {
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<sync::JoinHandle<Result<void, std::string>>> censuses;
  for (const std::string& worker : workers) {
    censuses.push_back(rt::spawn(executor, sessions::census_team_worker_processes(worker)));
  }
  std::vector<std::string> notes;
  // Results are joined in start order, so index i names the right worker. A census that could not
  // run counts as a failure too, since it proves nothing about that worker's processes.
  for (std::size_t i = 0; i < censuses.size(); ++i) {
    auto counted = co_await censuses[i].join();
    if (!counted.has_value()) {
      notes.push_back(fmt::format("Team PID census task failed for {}: {}", workers[i], counted.error().display()));
    } else if (!counted->has_value()) {
      notes.push_back(std::move(counted->error()));
    }
  }
  if (!notes.empty()) co_return fail(fmt::format("{}", fmt::join(notes, "; ")));
  co_return Result<void, std::string>{};
}

}  // namespace

// Changes the live records and queues the durable writes, but ends no process;
// stop_all_team_members does that separately through tear_down_workers. The caller must hold the
// run table lock, and a lead or an unknown id is refused before anything changes.
Result<TeamChangeBatch, std::string> record_member_force_stopped(TeamRunState& run, std::string_view session_id,
                                                                 std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr) return fail(fmt::format("unknown team member {}", session_id));
  if (member->role == TeamRole::kLead) return fail(std::string("the Team lead cannot be force-stopped individually"));
  const std::string id(session_id);
  member->status = TeamMemberStatus::kClosed;
  member->violations_on_current = 0;
  // Taken before the digest line and the event are written, because both report the task that was
  // handed back.
  const ReturnedWork work = take_member_work(coordinator, *member);
  add_digest_line(coordinator, fmt::format("{} was force-stopped{}.", member->name, returned_task_suffix(work)));
  // Texts and notices kept for this worker are dropped, as it will not receive or report them any
  // more.
  coordinator.member_texts.erase(id);
  coordinator.member_notices.erase(id);
  TeamChangeBatch batch;
  // The returned task is persisted along with the claim releases and the closed status, so the
  // stored rows follow the roster changed above.
  batch.changes.emplace_back(PersistTasks{});
  queue_claim_releases(batch, work.released);
  batch.changes.emplace_back(SetMemberStatus{id, "closed", true});
  // returnedTask is a quoted task, or a bare null when the worker held none.
  batch.add_event("member_force_stopped", id,
                  "{\"returnedTask\":" + (work.task ? json_string_literal(*work.task) : std::string("null")) + "}");
  batch.changed = true;
  // Its task may go to a free worker at once.
  assign_team_task(run, batch, now_ms);
  deliver_team_digest(run, batch, now_ms);
  return batch;
}

boost::asio::awaitable<Result<void, std::string>> stop_all_team_members(shell::ApplicationHandle app,
                                                                        TeamSessionTables tables,
                                                                        TeamRegistry& registry, std::string run_id,
                                                                        TeamStopTimings timings) {
  // Both locks stay held until the function returns, so no scale of this run can slip in between
  // the stop's steps.
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  auto operation = co_await registry.admission_locks.lock(run_id);

  TeamChangeBatch batch;
  std::vector<std::string> members;
  std::vector<std::string> workers;
  std::string lead;
  std::uint64_t epoch = 0;
  std::string active;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    TeamRunState& run = found->second;
    // The fence every closing path shares: besides the epoch it halts the
    // run, so that nothing a member still reports (an exhausted quota, say)
    // can put a stopped run back into a state a resume would respawn.
    QZ_CO_TRY(team::TeamRunControl control, co_await close_team_admission(tables.database(), run_id, run, false));
    // The epoch ties the later events of this stop together, so it is kept after the run table is
    // unlocked.
    epoch = control.cancellation_epoch;
    active = control.active_turns_json;
    for (const TeamMember& member : run.coordinator.members) {
      if (member.role == TeamRole::kWorker && member.live()) {
        QZ_CO_TRY(TeamChangeBatch stopped, record_member_force_stopped(run, member.session_id, time::unix_millis()));
        batch.append(std::move(stopped));
      }
    }
    // This second pass has no live() check: workers closed earlier are included, so a process one
    // of them left behind is also torn down and counted. The lead is listed among the members to
    // interrupt but not among the workers to tear down.
    for (const TeamMember& member : run.coordinator.members) {
      members.push_back(member.session_id);
      if (member.role == TeamRole::kWorker) workers.push_back(member.session_id);
    }
    lead = run.coordinator.lead_session_id;
  }

  // scale_team_run accepts just running and quota_paused, so a run marked draining is refused
  // there even if this stop fails later.
  auto draining = [run_id](storage::Database& db) {
    return storage::set_team_run_status(db, run_id, "draining", std::nullopt);
  };
  QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(draining)));
  // activeTurns is inserted without quotes because the control row already holds it as JSON text.
  batch.add_event("stop_all", std::nullopt,
                  fmt::format("{{\"cancellationEpoch\":{},\"activeTurns\":{}}}", epoch, active));
  batch.changed = true;
  // No wave and no delivery: nothing in this application takes the locks held here.
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));

  co_await interrupt_team_members(tables.live_agents, run_id, members, timings.interrupt);
  {
    auto runs = co_await registry.runs.lock();
    // Moves forward from kRequested alone, so a state set by someone else in the meantime is not
    // overwritten.
    if (auto found = runs->find(run_id);
        found != runs->end() && found->second.runtime.cancellation == TeamCancellationState::kRequested) {
      found->second.runtime.cancellation = TeamCancellationState::kAwaitingQuiescence;
    }
  }
  auto quiet = co_await wait_for_quiescence(tables.live_agents, members, {timings.quiescence, timings.pass_pause});
  // A team that does not fall quiet in time does not end the stop. The timeout is announced, the
  // workers are torn down anyway, and the final event repeats it as graceTimedOut.
  const bool grace_timed_out = !quiet.has_value();
  if (grace_timed_out) {
    co_await advance_team_run(
        app, tables, registry, run_id,
        event_batch("stop_quiescence_timeout", fmt::format("{{\"cancellationEpoch\":{},\"error\":{}}}", epoch,
                                                           json_string_literal(quiet.error()))));
  }

  co_await tear_down_workers(tables.live_agents, workers);
  {
    // The table was unlocked during teardown, so an entry found here means an agent was registered
    // again for that worker. The stop fails then, since the census below should describe a team
    // nobody is restarting.
    auto agents = co_await tables.live_agents.lock();
    for (const std::string& worker : workers) {
      if (agents->contains(worker)) {
        co_return fail(fmt::format("Team worker {} acquired a replacement process during Stop", worker));
      }
    }
  }
  QZ_CO_TRY_VOID(co_await prove_workers_gone(workers));
  // Asked after the workers are proven gone, so that a failure here can truthfully say so in its
  // message.
  auto lead_idle = co_await wait_for_idle_lead(tables.live_agents, lead, timings);
  if (!lead_idle) {
    co_return fail("Team workers were stopped with zero owned processes, but the preserved lead did not become idle: " +
                   lead_idle.error());
  }

  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("Team run vanished during stop"));
    TeamRuntimeState& runtime = found->second.runtime;
    // Clearing the occupancy is justified by the proofs above: the workers have no processes and
    // the lead is idle.
    runtime.active_root_turns.clear();
    runtime.active_native_children.clear();
    // Takes back a cap that busy turns had raised, without raising a lower one: cap 5 with a
    // request of 3 becomes 3, and a request of 0 counts as 1.
    runtime.model_turn_cap =
        std::min(runtime.model_turn_cap, std::max<std::uint64_t>(runtime.requested_multiplier, 1));
    if (runtime.cancellation != TeamCancellationState::kActive) runtime.cancellation = TeamCancellationState::kQuiescent;
  }
  // Brings the stored turns in line with the occupancy just cleared, before the metrics are
  // refreshed below.
  auto settle = [run_id](storage::Database& db) -> Result<void> {
    QZ_TRY(std::uint64_t interrupted, team::reconcile_active_team_turns(db, run_id, time::unix_millis()));
    (void)interrupted;
    return Result<void>{};
  };
  QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(settle)));
  QZ_CO_TRY(auto metrics, co_await refresh_team_runtime_metrics(registry, tables.database(), run_id));
  (void)metrics;
  // The fence is closed last: a stop that fails before it leaves admission
  // closing, the state a resume then names in its refusal.
  QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, tables.database(), run_id));
  auto closed = [run_id](storage::Database& db) -> Result<void> {
    // Verifications the stopped team will never finish would hold their
    // fingerprints for ever.
    QZ_TRY(std::uint64_t released, team::release_team_verification_jobs_of_run(db, run_id));
    (void)released;
    return team::finish_team_admission_close(db, run_id, time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(closed)));
  // Sent last, when the census, the lead check and the closing of the fence have all succeeded.
  // leadProcessPreserved can be a fixed true because a lead without a live process would have
  // ended the stop earlier.
  co_await advance_team_run(
      app, tables, registry, run_id,
      event_batch("stop_zero_orphan_proven",
                  fmt::format("{{\"cancellationEpoch\":{},\"workerCount\":{},\"leadProcessPreserved\":true,"
                              "\"graceTimedOut\":{}}}",
                              epoch, workers.size(), grace_timed_out)));
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
