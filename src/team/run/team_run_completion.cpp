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

#include "agents/app_state.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_control.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "storage/records/team_turns.hpp"
#include "storage/records/team_verification.hpp"
#include "team/waves/team_change_batch.hpp"
#include "team/store/team_database_job.hpp"
#include "team/run/team_registry.hpp"
#include "team/supervision/team_quiescence.hpp"
#include "team/run/team_run_config.hpp"

namespace qz::team {

namespace {

using Clock = std::chrono::steady_clock;

bool unfinished_status(std::string_view status) {
  return status == "running" || status == "quota_paused" || status == "draining" || status == "interrupted";
}

// The lead's native multi-agent switch, when its agent offers one.
enum class SwitchOutcome { kDone, kFailed, kTimedOut };
struct SwitchResult {
  SwitchOutcome outcome = SwitchOutcome::kDone;
  std::string error;
};

boost::asio::awaitable<SwitchResult> switch_lead_multi_agent(agents::AppState& state, const std::string& lead,
                                                             bool enabled, std::chrono::milliseconds limit) {
  std::optional<agents::DetachedAgentTask<>> operation;
  {
    auto agents = co_await state.live_agents.lock();
    auto found = agents->find(lead);
    if (found != agents->end() && found->second) operation = found->second->set_codex_multi_agent_detached(enabled);
  }
  if (!operation) co_return SwitchResult{};
  auto outcome = co_await await_until(std::move(*operation), Clock::now() + limit);
  if (!outcome) co_return SwitchResult{SwitchOutcome::kTimedOut, {}};
  if (!outcome->has_value()) co_return SwitchResult{SwitchOutcome::kFailed, outcome->error().display()};
  co_return SwitchResult{};
}

void remember_lead_multi_agent(agents::AppState& state, const std::string& lead, bool enabled) {
  auto sessions = state.codex_multi_agent_sessions.lock();
  if (enabled) {
    sessions->insert(lead);
  } else {
    sessions->erase(lead);
  }
}

// Records the event and unbinds every member (marking the run completed
// first when asked); the event and the unbinding are bookkeeping whose
// failure changes nothing.
boost::asio::awaitable<Result<void, std::string>> record_completion(agents::AppState& state, const std::string& run_id,
                                                                    std::vector<std::string> members,
                                                                    bool mark_completed) {
  return on_team_database(
      state.database,
      [run_id, members = std::move(members), mark_completed](storage::Database& database) -> Result<void> {
        if (mark_completed)
          QZ_TRY_VOID(storage::set_team_run_status(database, run_id, "completed", time::unix_millis()));
        // A finished run's unfinished verifications would block their
        // fingerprints for ever.
        (void)storage::release_team_verification_jobs_of_run(database, run_id);
        (void)storage::insert_team_event(
            database, {"te-" + ids::new_uuid_v4(), run_id, time::unix_millis(), "run_completed", std::nullopt, "{}"});
        for (const std::string& member : members) {
          (void)storage::set_session_team_role(database, member, std::nullopt, std::nullopt);
        }
        return Result<void>{};
      });
}

boost::asio::awaitable<void> forget_run(TeamRegistry& registry, agents::AppState& state, const std::string& run_id,
                                        const std::vector<std::string>& members) {
  std::map<std::string, TeamMemberBridge, std::less<>> bridges;
  {
    auto table = co_await registry.bridges.lock();
    if (auto found = table->find(run_id); found != table->end()) {
      bridges = std::move(found->second);
      table->erase(found);
    }
  }
  bridges.clear();
  {
    auto sessions = co_await registry.sessions.lock();
    std::erase_if(*sessions, [&](const auto& entry) { return entry.second == run_id; });
  }
  {
    auto runs = co_await registry.runs.lock();
    runs->erase(run_id);
  }
  {
    auto metrics = co_await registry.metrics.lock();
    metrics->erase(run_id);
  }
  co_await registry.lifecycle_locks.forget(run_id, false);
  co_await registry.admission_locks.forget(run_id, true);
  for (const std::string& member : members) {
    if (state.team_session_bindings.run_of(member) == run_id) state.team_session_bindings.forget(member);
  }
}

void emit_run_completed(const shell::ApplicationHandle& app, const std::string& run_id) {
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
                                                                   agents::AppState& state, TeamRegistry& registry,
                                                                   const std::string& run_id) {
  auto step1 = [run_id](storage::Database& database) { return storage::list_team_members(database, run_id); };
  QZ_CO_TRY(auto members, co_await on_team_database(state.database, std::move(step1)));
  auto step2 = [run_id](storage::Database& database) -> Result<void> {
    const std::int64_t now = time::unix_millis();
    QZ_TRY_VOID(storage::reconcile_active_team_turns(database, run_id, now));
    return storage::finish_team_admission_close(database, run_id, now);
  };
  QZ_CO_TRY_VOID(co_await on_team_database(state.database, std::move(step2)));
  std::vector<std::string> sessions;
  for (const auto& member : members) sessions.push_back(member.session_id);
  QZ_CO_TRY_VOID(co_await record_completion(state, run_id, sessions, true));
  co_await forget_run(registry, state, run_id, sessions);
  emit_run_completed(app, run_id);
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> complete_team_run(shell::ApplicationHandle app,
                                                                    agents::AppState& state, TeamRegistry& registry,
                                                                    std::string run_id, TeamCompletionTimings timings) {
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  auto admission = co_await registry.admission_locks.lock(run_id);

  auto step3 = [run_id](storage::Database& database) { return storage::get_team_run(database, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(state.database, std::move(step3)));
  if (!row) co_return fail(fmt::format("unknown Team run {}", run_id));
  const TeamRunConfig config = read_team_run_config(row->config_json);
  const std::string lead = row->lead_session_id;

  std::vector<std::string> roster;
  bool live = false;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found != runs->end()) {
      live = true;
      TeamRunState& run = found->second;
      const std::string active = active_turn_ids_json(run.runtime);
      auto step4 = [run_id, active](storage::Database& database) -> Result<storage::TeamRunControl> {
        const std::int64_t now = time::unix_millis();
        QZ_TRY_VOID(storage::ensure_team_run_control(database, run_id, now));
        return storage::close_team_admission(database, run_id, active, now, false);
      };
      QZ_CO_TRY_VOID(co_await on_team_database(state.database, std::move(step4)));
      if (run.runtime.cancellation == TeamCancellationState::kActive) {
        run.runtime.cancellation = TeamCancellationState::kRequested;
        run.runtime.phase = TeamRunPhase::kCancelling;
      }
      for (const TeamMember& member : run.coordinator.members) roster.push_back(member.session_id);
    }
  }
  if (!live) {
    auto step5 = [run_id](storage::Database& database) { return storage::get_team_run_control(database, run_id); };
    QZ_CO_TRY(auto control, co_await on_team_database(state.database, std::move(step5)));
    if (unfinished_status(row->status) && control && control->admission_state != "open") {
      co_return co_await finish_from_rows(app, state, registry, run_id);
    }
    co_return fail(std::string("unknown live Team run"));
  }

  QZ_CO_TRY_VOID(co_await wait_for_quiescence(state, roster, {timings.quiescence, timings.pass_pause}));

  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("Team run vanished during completion"));
    TeamRuntimeState& runtime = found->second.runtime;
    runtime.active_root_turns.clear();
    runtime.active_native_children.clear();
    runtime.model_turn_cap = std::min(runtime.model_turn_cap, std::max<std::uint64_t>(1, runtime.requested_multiplier));
    if (runtime.cancellation != TeamCancellationState::kActive)
      runtime.cancellation = TeamCancellationState::kQuiescent;
  }
  auto step6 = [run_id](storage::Database& database) -> Result<void> {
    QZ_TRY_VOID(storage::reconcile_active_team_turns(database, run_id, time::unix_millis()));
    return Result<void>{};
  };
  QZ_CO_TRY_VOID(co_await on_team_database(state.database, std::move(step6)));
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, state.database, run_id));
  auto step7 = [run_id](storage::Database& database) {
    return storage::finish_team_admission_close(database, run_id, time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(state.database, std::move(step7)));

  const bool enabled = config.native_multi_agent_enabled;
  auto restored = co_await switch_lead_multi_agent(state, lead, enabled, timings.preference_switch);
  if (restored.outcome == SwitchOutcome::kFailed) {
    co_return fail("Could not restore the lead's native Multi-Agent preference: " + restored.error);
  }
  if (restored.outcome == SwitchOutcome::kTimedOut) {
    co_return fail(std::string("Timed out restoring the lead's native Multi-Agent preference"));
  }
  remember_lead_multi_agent(state, lead, enabled);

  auto step8 = [run_id](storage::Database& database) {
    return storage::set_team_run_status(database, run_id, "completed", time::unix_millis());
  };
  auto marked = co_await on_team_database(state.database, std::move(step8));
  if (!marked) {
    (void)co_await switch_lead_multi_agent(state, lead, false, timings.preference_switch);
    remember_lead_multi_agent(state, lead, false);
    co_return fail(std::move(marked.error()));
  }
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("Team run vanished during completion"));
    TeamRuntimeState& runtime = found->second.runtime;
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
  QZ_CO_TRY_VOID(co_await record_completion(state, run_id, roster, false));
  co_await forget_run(registry, state, run_id, roster);
  emit_run_completed(app, run_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
