/*
 * Takes one worker out of a running team, either by draining it so that a current task can finish,
 * or by force. The member change, the shrunken capacity and the stored multiplier are settled
 * under the lifecycle and admission locks. The resulting batch is applied through
 * advance_team_run, and for a forced stop the agent is interrupted last. The answer tells the
 * caller whether the worker can be closed now and which task a forced stop took from it.
 */
#include "team/run/team_member_stop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "agents/session_tables/live_agents.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/run/team_run_stop.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

namespace {

// Draining workers are left out on purpose: they take no new work, so they must not count towards
// the run's capacity.
bool is_active_worker(const TeamMember& member) {
  return member.role == TeamRole::kWorker &&
         (member.status == TeamMemberStatus::kSpawning || member.status == TeamMemberStatus::kIdle ||
          member.status == TeamMemberStatus::kWorking);
}

}  // namespace

// Works on the run state in place, so the caller must hold the runs lock. Refusals come before the
// first change, which leaves the run untouched on failure. Database writes and events are gathered
// in the returned batch and take effect when the caller applies it.
Result<TeamDrain, std::string> record_member_draining(TeamRunState& run, std::string_view session_id,
                                                      std::int64_t now_ms) {
  TeamMember* member = find_team_member(run.coordinator, session_id);
  if (member == nullptr) return fail(fmt::format("unknown team member {}", session_id));
  if (member->role == TeamRole::kLead) return fail(std::string("the Team lead cannot be drained individually"));
  if (!member->live()) return fail(fmt::format("worker {} is already terminal", session_id));
  member->status = TeamMemberStatus::kDraining;
  TeamDrain drain;
  // A worker without a task has nothing to wait for and can be closed at once; otherwise the close
  // has to wait for the task to end.
  drain.close_now = !member->current_task.has_value();
  add_digest_line(run.coordinator,
                  drain.close_now ? fmt::format("{} is draining and ready to close.", member->name)
                                  : fmt::format("{} is draining after {}; no new work will be assigned.", member->name,
                                                *member->current_task));
  drain.batch.changes.emplace_back(PersistTasks{});
  drain.batch.changes.emplace_back(SetMemberStatus{std::string(session_id), "draining", false});
  // An idle worker gives {"closeNow":true,"task":null}. A task id goes through
  // json_string_literal, so it arrives quoted and the payload stays valid JSON.
  drain.batch.add_event(
      "member_draining", std::string(session_id),
      fmt::format("{{\"closeNow\":{},\"task\":{}}}", drain.close_now,
                  member->current_task ? json_string_literal(*member->current_task) : std::string("null")));
  // Comes after the digest line was added, so that line can be part of what is delivered.
  deliver_team_digest(run, drain.batch, now_ms);
  drain.batch.changed = true;
  return drain;
}

boost::asio::awaitable<Result<json::Value, std::string>> stop_team_member(shell::ApplicationHandle app,
                                                                          TeamSessionTables tables,
                                                                          TeamRegistry& registry, std::string run_id,
                                                                          std::string session_id, bool force,
                                                                          std::chrono::milliseconds interrupt_limit) {
  bool close_now = true;
  std::optional<std::string> returned;
  TeamChangeBatch batch;
  // Optional so that the lock can outlive the block below and still be released early, before the
  // batch is applied.
  std::optional<TeamKeyedLocks::Guard> lifecycle;
  {
    lifecycle.emplace(co_await registry.lifecycle_locks.lock(run_id));
    auto operation = co_await registry.admission_locks.lock(run_id);
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    QZ_CO_TRY(auto row, co_await on_team_database(tables.database(), std::move(read)));
    if (!row) co_return fail("unknown team run " + run_id);
    std::uint32_t multiplier = 1;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown team run"));
      TeamRunState& run = found->second;
      const auto live_workers = std::ranges::count_if(run.coordinator.members, [](const TeamMember& member) {
        return member.role == TeamRole::kWorker && member.live();
      });
      // Counted before the change: with two live workers one may go, with one the request is
      // refused and the run has to be stopped as a whole.
      if (live_workers < 2) co_return fail(std::string("use Stop all to remove the final Team worker"));
      if (force) {
        // Read before the forced stop is recorded, so the answer names the task the worker held at
        // that moment.
        if (const TeamMember* member = find_team_member(run.coordinator, session_id)) returned = member->current_task;
        QZ_CO_TRY(batch, record_member_force_stopped(run, session_id, time::unix_millis()));
      } else {
        QZ_CO_TRY(TeamDrain drain, record_member_draining(run, session_id, time::unix_millis()));
        close_now = drain.close_now;
        batch = std::move(drain.batch);
      }
      // Counted after the member changed state. With three active workers and one now draining,
      // two remain, and the added one for the lead makes the multiplier 3.
      multiplier = static_cast<std::uint32_t>(std::ranges::count_if(run.coordinator.members, is_active_worker)) + 1;
      set_team_capacity(run.runtime, multiplier, multiplier);
    }
    TeamRunConfig config = read_team_run_config(row->config_json);
    // The cap, the requested multiplier, the row's multiplier and the live capacity all get the
    // same number, so a run read back from its row matches the one in memory.
    config.global_model_turn_cap = multiplier;
    config.requested_multiplier = multiplier;
    const std::string text = json::encode_text(config);
    auto store = [run_id, multiplier, text](storage::Database& db) {
      return storage::set_team_run_multiplier(db, run_id, multiplier, text);
    };
    QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(store)));
  }
  // The run stays locked against other lifecycle work until the stop has
  // played out, its worker's interrupt included; only a batch that admits or
  // verifies a wave lets go first, since applying it takes the same lock.
  if (batch.admit_wave || batch.verify_wave) lifecycle.reset();
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  if (force) {
    std::optional<agents::DetachedAgentTask<>> interrupt;
    {
      auto agents = co_await tables.live_agents.lock();
      auto found = agents->find(session_id);
      if (found != agents->end() && found->second != nullptr) interrupt = found->second->interrupt_detached();
    }
    if (interrupt) {
      // The stop is already recorded, so a failed or late interrupt does not change the answer.
      // interrupt_limit bounds the wait for an agent that does not respond.
      auto ignored = co_await await_until(std::move(*interrupt), std::chrono::steady_clock::now() + interrupt_limit);
      (void)ignored;
    }
  }
  // Draining a busy worker answers closeNow false and returnedTask null, since the worker keeps
  // its task. A forced stop leaves closeNow at its initial true and names the task, or null if
  // there was none.
  json::Object answer{{"closeNow", close_now},
                      {"returnedTask", returned ? json::Value(*returned) : json::Value(nullptr)}};
  co_return json::Value(std::move(answer));
}

}  // namespace qz::team
