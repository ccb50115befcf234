/*
 * Takes a team run from live to completed through one of two routes. A run with a live entry is
 * closed to admission, waited for, settled in the store and in memory, and marked completed; a run
 * without one is finished from its stored rows. Both routes run under the run's lifecycle and
 * admission locks and end by emptying the registry and sending the completion event. The run
 * table's own lock is released before the members are waited for, so the entry is looked up again
 * after each such gap. Steps are not rolled back as a whole: a failure returns early and leaves
 * the earlier ones done.
 */
#include "team/run/team_run_completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_completion_writes.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_turns.hpp"

namespace qz::team {

namespace {

using Clock = std::chrono::steady_clock;

// The lead's native multi-agent switch, when its agent offers one.
enum class SwitchOutcome { kDone, kFailed, kTimedOut };
// The default is success, which also covers a lead with nothing to switch; the error text is
// filled only for kFailed.
struct SwitchResult {
  SwitchOutcome outcome = SwitchOutcome::kDone;
  std::string error;
};

// The operation is started under the agents' lock but awaited after its release, so a slow agent
// cannot block the others for the length of the limit.
boost::asio::awaitable<SwitchResult> switch_lead_multi_agent(agents::LiveAgents& live_agents, const std::string& lead,
                                                             bool enabled, std::chrono::milliseconds limit) {
  std::optional<agents::DetachedAgentTask<>> operation;
  {
    auto agents = co_await live_agents.lock();
    auto found = agents->find(lead);
    // An entry may exist while holding no agent, hence the second test.
    if (found != agents->end() && found->second) operation = found->second->set_codex_multi_agent_detached(enabled);
  }
  // Nothing was started, so there is nothing to wait for, and the switch counts as done.
  if (!operation) co_return SwitchResult{};
  // The limit counts from here, not from the wait for the lock above, and on a steady clock that
  // wall-clock changes do not move. An empty outcome means the deadline passed; a present one
  // still has to be checked for the agent's own error.
  auto outcome = co_await await_until(std::move(*operation), Clock::now() + limit);
  if (!outcome) co_return SwitchResult{SwitchOutcome::kTimedOut, {}};
  if (!outcome->has_value()) co_return SwitchResult{SwitchOutcome::kFailed, outcome->error().display()};
  co_return SwitchResult{};
}

// Updates only the table, so callers pair it with switch_lead_multi_agent. Repeating a call with
// the same value changes nothing.
void remember_lead_multi_agent(agents::CodexMultiAgentSessions& multi_agent, const std::string& lead, bool enabled) {
  auto sessions = multi_agent.lock();
  if (enabled) {
    sessions->insert(lead);
  } else {
    sessions->erase(lead);
  }
}

// The event and the unbinding of every member are bookkeeping whose failure
// changes nothing.
boost::asio::awaitable<Result<void, std::string>> record_completion(storage::Database& database,
                                                                    const std::string& run_id,
                                                                    std::vector<std::string> members) {
  // This is a plain function returning the awaitable, not a coroutine. The run id is copied into
  // the job and the members are moved in, so the job does not depend on the caller's references.
  return on_team_database(database,
                          [run_id, members = std::move(members)](storage::Database& database) -> Result<void> {
                            record_run_completion(database, run_id, members);
                            // The job reports success whatever the bookkeeping did, so an error
                            // seen by the caller comes from running the job itself.
                            return Result<void>{};
                          });
}

boost::asio::awaitable<void> forget_run(TeamRegistry& registry, const std::string& run_id,
                                        const std::vector<std::string>& members) {
  co_await forget_team_run(registry, run_id);
  for (const std::string& member : members) {
    // A binding is dropped only if it still points at this run; a session that now belongs to
    // another run keeps its binding.
    if (registry.session_bindings.run_of(member) == run_id) registry.session_bindings.forget(member);
  }
}

void emit_run_completed(const shell::ApplicationHandle& app, const std::string& run_id) {
  // The payload is a string holding JSON text, not a nested object, and the null actor says that
  // no session caused the event.
  json::Object event{{"runId", run_id},
                     {"ts", time::unix_millis()},
                     {"kind", "run_completed"},
                     {"actorSessionId", nullptr},
                     {"payload", "{}"}};
  app.emit_json("team:event", json::encode_text(json::Value(std::move(event))));
}

// A run with no live entry whose admission was closed by a stop: its open
// turns are settled and it is completed from its rows.
boost::asio::awaitable<Result<void, std::string>> finish_from_rows(shell::ApplicationHandle app,
                                                                   storage::Database& database, TeamRegistry& registry,
                                                                   const std::string& run_id) {
  // The job has three outcomes: no row, a row that yields no member list and so cannot be finished
  // this way, or the members to unbind. Only the last one touches the registry and sends the
  // event.
  auto finish = [run_id](storage::Database& database) { return finish_stopped_run_from_rows(database, run_id); };
  QZ_CO_TRY(auto finished, co_await on_team_database(database, std::move(finish)));
  if (!finished.has_row) co_return fail(fmt::format("unknown Team run {}", run_id));
  if (!finished.members) co_return fail(std::string("unknown live Team run"));
  co_await forget_run(registry, run_id, *finished.members);
  emit_run_completed(app, run_id);
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> complete_team_run(shell::ApplicationHandle app,
                                                                    storage::Database& database,
                                                                    agents::LiveAgents& live_agents,
                                                                    agents::CodexMultiAgentSessions& multi_agent,
                                                                    TeamRegistry& registry, std::string run_id,
                                                                    TeamCompletionTimings timings) {
  // Both locks last until the function returns. The lifecycle lock keeps the native settings from
  // changing after the configuration is read; the admission lock keeps resume_team_run_quota from
  // reopening the run meanwhile. The order is lifecycle, admission, then run table, and code
  // taking several of them must keep to it to avoid a deadlock.
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  auto admission = co_await registry.admission_locks.lock(run_id);

  // The run's row is read in the admission close's own transaction; a run
  // with no live entry is finished from its rows, which read it again.
  std::optional<TeamRunConfig> config;
  std::string lead;
  std::vector<std::string> roster;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found != runs->end()) {
      TeamRunState& run = found->second;
      // The table stays locked across the database call, so the active turns handed to the store
      // still match the entry when it is marked as cancelling.
      const std::string active = active_turn_ids_json(run.runtime);
      auto open = [run_id, active](storage::Database& database) { return open_completion(database, run_id, active); };
      QZ_CO_TRY(auto opening, co_await on_team_database(database, std::move(open)));
      if (!opening) co_return fail(fmt::format("unknown Team run {}", run_id));
      config = read_team_run_config(opening->config_json);
      lead = opening->lead_session_id;
      // Only an active run moves to requested. A call repeated after a later step failed finds
      // kQuiescent here and does not step back.
      if (run.runtime.cancellation == TeamCancellationState::kActive) {
        run.runtime.cancellation = TeamCancellationState::kRequested;
        run.runtime.phase = TeamRunPhase::kCancelling;
      }
      // Copied because the entry may change or vanish once the lock is released. Members that are
      // no longer live are included, so they are unbound too.
      for (const TeamMember& member : run.coordinator.members) roster.push_back(member.session_id);
    }
  }
  if (!config) co_return co_await finish_from_rows(app, database, registry, run_id);

  // With the default timings the members get 5000 ms, with a pause of 100 ms between passes. On
  // failure the entry stays in the table as cancelling, its active turns not yet cleared, and the
  // call can be made again.
  QZ_CO_TRY_VOID(co_await wait_for_quiescence(live_agents, roster, {timings.quiescence, timings.pass_pause}));

  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("Team run vanished during completion"));
    TeamRuntimeState& runtime = found->second.runtime;
    runtime.active_root_turns.clear();
    runtime.active_native_children.clear();
    // The cap can only go down here, and the requested multiplier counts as at least 1. A cap of 8
    // with 3 requested becomes 3, with 0 requested it becomes 1, and a cap of 2 with 5 requested
    // stays 2.
    runtime.model_turn_cap = std::min(runtime.model_turn_cap, std::max<std::uint64_t>(1, runtime.requested_multiplier));
    if (runtime.cancellation != TeamCancellationState::kActive)
      runtime.cancellation = TeamCancellationState::kQuiescent;
  }
  // The ledger settled, the metrics read from it kept as the run's latest,
  // then the admission closed: each stays done when a later one fails, as
  // the live entry already holds no active turn.
  auto settle = [run_id](storage::Database& database) {
    return team::reconcile_active_team_turns(database, run_id, time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(settle)));
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, database, run_id));
  auto close = [run_id](storage::Database& database) {
    return team::finish_team_admission_close(database, run_id, time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(close)));

  // The choice stored during the run takes effect for the lead only now, when the run's cap no
  // longer applies.
  const bool enabled = config->native_multi_agent_enabled;
  auto restored = co_await switch_lead_multi_agent(live_agents, lead, enabled, timings.preference_switch);
  // Both failures return before the run is marked completed. Its entry is still live, so a new
  // call takes the same route again.
  if (restored.outcome == SwitchOutcome::kFailed) {
    co_return fail("Could not restore the lead's native Multi-Agent preference: " + restored.error);
  }
  if (restored.outcome == SwitchOutcome::kTimedOut) {
    co_return fail(std::string("Timed out restoring the lead's native Multi-Agent preference"));
  }
  // Written only after the agent accepted the switch, so the table does not record a choice that
  // failed or timed out.
  remember_lead_multi_agent(multi_agent, lead, enabled);

  auto mark_completed = [run_id](storage::Database& database) {
    return storage::set_team_run_status(database, run_id, "completed", time::unix_millis());
  };
  auto marked = co_await on_team_database(database, std::move(mark_completed));
  // The run is still unfinished in the store, so the lead goes back to off, as a live run needs.
  // The outcome of that is ignored, and the caller gets the error of the failed status write.
  if (!marked) {
    (void)co_await switch_lead_multi_agent(live_agents, lead, false, timings.preference_switch);
    remember_lead_multi_agent(multi_agent, lead, false);
    co_return fail(std::move(marked.error()));
  }
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("Team run vanished during completion"));
    TeamRuntimeState& runtime = found->second.runtime;
    // The lock was free during the switch and the status write, so the state is checked anew. An
    // active or quiescent run passes; one still waiting to be cancelled does not.
    if (runtime.cancellation == TeamCancellationState::kRequested ||
        runtime.cancellation == TeamCancellationState::kAwaitingQuiescence) {
      co_return fail(std::string("Team cancellation has not reached quiescence"));
    }
    if (!runtime.active_root_turns.empty() || !runtime.active_native_children.empty()) {
      co_return fail(std::string("Team runtime still has active model work"));
    }
    runtime.phase = TeamRunPhase::kCompleted;
  }
  // Every member is unbound, the lead and the workers alike: a worker still
  // bound to a finished run could never take part in another.
  QZ_CO_TRY_VOID(co_await record_completion(database, run_id, roster));
  // The event goes out after the registry is emptied, so a listener that reacts to it no longer
  // finds the run there.
  co_await forget_run(registry, run_id, roster);
  emit_run_completed(app, run_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
