/*
 * Rebuilds what a resumed run knows about its live agents. Agents are asked whether they are idle,
 * and the resulting busy list feeds both the turn ledger in the database and the run's occupied
 * slots in memory. Separately, native multi-agent modes are switched agent by agent, with the
 * session table updated only after the last switch succeeded. Agent calls are started under the
 * live-agent lock but awaited after it is released, so a slow agent does not block the table.
 */
#include "team/restore/team_recovery_occupancy.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "core/ids/ids.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/store/team_turns.hpp"

namespace qz::team {

namespace {

// `kStarted` is the one result that comes with a task to await; the other two tell a missing
// process from an agent that does not offer the switch.
enum class SwitchRequest { kStarted, kNoProcess, kNotOffered };

// Starts one member's switch with the live-agent table held only for the
// look-up; the switch itself is awaited by the caller.
boost::asio::awaitable<std::pair<SwitchRequest, std::optional<agents::DetachedAgentTask<>>>> request_switch(
    agents::LiveAgents& live_agents, const std::string& session_id, bool enabled) {
  // The guard lives in this coroutine's frame and goes away when it returns, which is why the
  // switch is handed back instead of being awaited here.
  auto agents = co_await live_agents.lock();
  auto agent = agents->find(session_id);
  if (agent == agents->end() || agent->second == nullptr) co_return std::pair{SwitchRequest::kNoProcess, std::nullopt};
  auto update = agent->second->set_codex_multi_agent_detached(enabled);
  if (!update) co_return std::pair{SwitchRequest::kNotOffered, std::nullopt};
  co_return std::pair{SwitchRequest::kStarted, std::move(update)};
}

}  // namespace

// Each given session gets an entry, false when the table lacks it. The table stays locked for the
// whole loop, so the modes belong to one moment. Take them before `restore_native_multi_agent`,
// which rewrites the table on success.
NativeModes current_native_modes(agents::CodexMultiAgentSessions& multi_agent,
                                 const std::vector<std::string>& sessions) {
  NativeModes modes;
  auto table = multi_agent.lock();
  for (const std::string& session : sessions) modes[session] = table->contains(session);
  return modes;
}

// Works in two phases: agents first, table second. `previous` decides where a rollback leads, so
// it must hold the modes from before the call.
boost::asio::awaitable<Result<void, std::string>> restore_native_multi_agent(
    agents::LiveAgents& live_agents, agents::CodexMultiAgentSessions& multi_agent, std::vector<NativeModeEntry> entries,
    NativeModes previous) {
  std::vector<std::string> switched;
  std::optional<std::string> failure;
  for (const NativeModeEntry& entry : entries) {
    auto [requested, update] = co_await request_switch(live_agents, entry.session_id, entry.enabled);
    if (requested == SwitchRequest::kNoProcess) {
      failure = fmt::format("no live process for Team member {}", entry.session_id);
    } else if (requested == SwitchRequest::kNotOffered) {
      // Dereferencing the task in the next branch relies on the two tests before it: what remains
      // is `kStarted`, which carries one.
      failure = fmt::format("Team member {} cannot update native multi-agent mode", entry.session_id);
    } else if (auto done = co_await std::move(*update); !done) {
      failure = done.error().display();
    }
    if (failure) break;
    // Reached only after the switch completed, so the rollback list holds confirmed switches and
    // not the entry that failed.
    switched.push_back(entry.session_id);
  }
  if (!failure) {
    // The table lock is taken only now, with no await while it is held, and the entries are
    // recorded together.
    auto table = multi_agent.lock();
    for (const NativeModeEntry& entry : entries) {
      if (entry.enabled) {
        table->insert(entry.session_id);
      } else {
        table->erase(entry.session_id);
      }
    }
    co_return Result<void, std::string>{};
  }
  std::vector<std::string> notes;
  // A failed switch back is noted and the loop goes on, so one lost process does not keep the
  // others from returning to their earlier mode. With a, b switched and c failing, b is restored
  // first, then a.
  for (auto session = switched.rbegin(); session != switched.rend(); ++session) {
    auto before = previous.find(*session);
    const bool enabled = before != previous.end() && before->second;
    auto [requested, update] = co_await request_switch(live_agents, *session, enabled);
    if (requested == SwitchRequest::kNoProcess) {
      notes.push_back(*session + ": process disappeared");
    } else if (requested == SwitchRequest::kNotOffered) {
      notes.push_back(*session + ": adapter cannot restore native multi-agent mode");
    } else if (auto done = co_await std::move(*update); !done) {
      notes.push_back(*session + ": " + done.error().display());
    }
  }
  if (notes.empty()) co_return fail("Team native multi-agent update failed: " + *failure);
  co_return fail(fmt::format("Team native multi-agent update failed: {}; process rollback failed for {}", *failure,
                             fmt::join(notes, ", ")));
}

// Fails as a whole if one member cannot be asked or does not answer, because a partial busy list
// could pass an occupied member off as idle. An empty session list gives an empty result.
boost::asio::awaitable<Result<std::vector<std::string>, std::string>> reconstruct_team_occupancy(
    agents::LiveAgents& live_agents, std::vector<std::string> session_ids, std::chrono::steady_clock::duration limit) {
  std::vector<agents::DetachedAgentTask<bool>> probes;
  {
    // This scope ends the lock before the first probe is awaited. Probes are pushed in the order
    // of `session_ids`, and the loop below depends on both lists sharing an index.
    auto agents = co_await live_agents.lock();
    for (const std::string& session : session_ids) {
      auto agent = agents->find(session);
      if (agent == agents->end() || agent->second == nullptr) {
        co_return fail(fmt::format("Team member {} has no process during recovery", session));
      }
      auto probe = agent->second->probe_recovery_occupancy();
      if (!probe) co_return fail(fmt::format("Team member {} cannot prove recovery occupancy", session));
      probes.push_back(std::move(*probe));
    }
  }
  // The probes were all started above; one deadline bounds them together.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> busy;
  for (std::size_t index = 0; index < probes.size(); ++index) {
    auto answer = co_await await_until(std::move(probes[index]), deadline);
    // Two layers are unpacked: an empty answer means the deadline passed, an answer without a
    // value means the probe itself failed.
    if (!answer) co_return fail(fmt::format("{} idle check failed: timed out", session_ids[index]));
    if (!answer->has_value()) {
      co_return fail(fmt::format("Could not reconstruct Team occupancy for {}: {}", session_ids[index],
                                 answer->error().display()));
    }
    // The probe answers true for idle, so false marks the member as busy.
    if (!**answer) busy.push_back(session_ids[index]);
  }
  std::sort(busy.begin(), busy.end());
  co_return busy;
}

// Changes only the ledger; the run is read for member, task and usage details. The first failure
// ends the loop.
Result<void, std::string> register_recovered_team_turns(storage::Database& database, const TeamRunState& run,
                                                        const std::vector<std::string>& busy,
                                                        std::uint64_t cancellation_epoch, std::int64_t now_ms) {
  const TeamCoordinator& coordinator = run.coordinator;
  // Reconciling comes before the inserts, so stale active turns are settled by the time the
  // recovery turns are added.
  auto reconciled = team::reconcile_team_occupancy(database, coordinator.run_id, busy, now_ms);
  if (!reconciled) return fail(reconciled.error().display());
  for (const std::string& session : busy) {
    auto member = std::find_if(coordinator.members.begin(), coordinator.members.end(),
                               [&session](const TeamMember& candidate) { return candidate.session_id == session; });
    if (member == coordinator.members.end()) {
      return fail(fmt::format("Active Team process {} is absent from recovered run {}", session, coordinator.run_id));
    }
    const bool lead = member->role == TeamRole::kLead;
    team::TeamTurnLedgerRow turn;
    turn.id = "tt-" + ids::new_uuid_v4();
    turn.run_id = coordinator.run_id;
    turn.session_id = session;
    turn.provider_turn_id = "root";
    turn.member_role = lead ? "lead" : "worker";
    // Fallback ids for a member without a task, or whose task label matches none in the run; a
    // match below replaces the id and brings the task's assignment generation.
    turn.task_id = lead ? "coordination" : "worker-control";
    if (member->current_task) {
      auto task = std::find_if(coordinator.tasks.begin(), coordinator.tasks.end(), [&](const TeamTask& candidate) {
        return team_labels_equal(candidate.label, *member->current_task);
      });
      if (task != coordinator.tasks.end()) {
        turn.task_id = task->label;
        turn.assignment_generation = task->assignment_generation;
      }
    }
    turn.turn_kind = "recovery";
    // The surviving turn's settings are not asked of the agent. They come from the member's
    // recorded usage, and each value missing there stays "unknown".
    turn.model = turn.effort = turn.mode = "unknown";
    if (auto usage = run.runtime.member_usage.find(session); usage != run.runtime.member_usage.end()) {
      turn.model = usage->second.model.value_or("unknown");
      turn.effort = usage->second.effort.value_or("unknown");
      if (usage->second.fast_mode) turn.mode = *usage->second.fast_mode ? "fast" : "standard";
    }
    turn.rework = true;
    turn.status = "active";
    turn.cancellation_epoch = cancellation_epoch;
    turn.started_at = now_ms;
    auto recorded = team::record_recovered_team_turn(database, turn);
    if (!recorded) return fail(recorded.error().display());
  }
  return {};
}

// Replaces the set of active root turns rather than adding to it, and leaves it untouched on
// refusal.
Result<void, std::string> install_team_occupancy(TeamRunState& run, const std::vector<std::string>& busy) {
  TeamRuntimeState& runtime = run.runtime;
  const std::uint64_t cap = runtime.model_turn_cap;
  const auto others = static_cast<std::uint64_t>(
      std::count_if(busy.begin(), busy.end(), [&](const std::string& id) { return id != runtime.lead_session_id; }));
  // One slot is kept for the lead. With a cap of 4, three busy workers plus the lead fit, but four
  // workers are refused even though the total equals the cap. A cap of 0 is handled apart because
  // the unsigned subtraction would wrap, and then a single busy member is refused.
  const std::uint64_t worker_room = cap == 0 ? 0 : cap - 1;
  if (others > worker_room || busy.size() > cap) {
    return fail(fmt::format("Recovered Team occupancy ({}) exceeds global cap ({}) or consumes the lead reserve",
                            busy.size(), cap));
  }
  runtime.active_root_turns = {busy.begin(), busy.end()};
  return {};
}

// Can be applied repeatedly: the epoch never goes down (3 in memory and 5 given makes 5, the
// reverse stays 5), and a cancellation past the active state is not set back to requested.
void hold_closed_team_admission(TeamRunState& run, std::uint64_t cancellation_epoch) {
  TeamRuntimeState& runtime = run.runtime;
  runtime.cancellation_epoch = std::max(runtime.cancellation_epoch, cancellation_epoch);
  if (runtime.cancellation == TeamCancellationState::kActive) {
    runtime.cancellation = TeamCancellationState::kRequested;
    runtime.phase = TeamRunPhase::kCancelling;
  }
  run.coordinator.paused = true;
  run.coordinator.member_texts.clear();
  run.coordinator.member_notices.clear();
  // The occupied slots stay: the turns that survived still hold them, and
  // their ends give them back.
}

}  // namespace qz::team
