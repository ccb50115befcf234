/*
 * Switches the native sub-agents of a live run's members off and stores the changed setting in the
 * run's configuration. Both public functions feed one shared coroutine, which reads the run's row,
 * collects the members concerned, switches them off and only then writes the configuration, all
 * under the run's lifecycle lock. A failed switch therefore leaves the stored configuration as it
 * was. The event is recorded and sent after that lock is released, once the setting is stored.
 */
#include "team/run/team_native_agents.hpp"

#include <fmt/format.h>

#include <vector>

#include "agents/session_tables/codex_session_choices.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/restore/team_recovery_occupancy.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

namespace {

// Decides two things at once: which live members are switched off, and which field of the
// configuration takes the new value.
enum class NativeSwitch { kMembers, kWorkers };

// Every listed member off, in order; on a failure the members already
// switched are put back newest first, and the failure told. A live run's
// members are taken to be off, so off is also what they are put back to.
boost::asio::awaitable<Result<void, std::string>> switch_members_off(agents::LiveAgents& live_agents,
                                                                     agents::CodexMultiAgentSessions& multi_agent,
                                                                     const std::vector<std::string>& members) {
  // Both containers hold false for each member: the vector keeps the caller's order, while the
  // other is keyed by session id.
  std::vector<NativeModeEntry> entries;
  NativeModes off;
  entries.reserve(members.size());
  for (const std::string& member : members) {
    entries.push_back({member, false});
    off[member] = false;
  }
  co_return co_await restore_native_multi_agent(live_agents, multi_agent, std::move(entries), std::move(off));
}

// Changes only the table of sessions, not the agents themselves; the lock is taken once for the
// whole list.
void forget_native_modes(agents::CodexMultiAgentSessions& multi_agent, const std::vector<std::string>& members) {
  auto table = multi_agent.lock();
  for (const std::string& member : members) table->erase(member);
}

// The value reaches only the stored configuration and the event. The members are switched off
// whether it is true or false.
boost::asio::awaitable<Result<void, std::string>> change_native_setting(shell::ApplicationHandle app,
                                                                        storage::Database& database,
                                                                        agents::LiveAgents& live_agents,
                                                                        agents::CodexMultiAgentSessions& multi_agent,
                                                                        TeamRegistry& registry, std::string run_id,
                                                                        NativeSwitch scope, bool value) {
  std::string lead;
  {
    // Held until the configuration is written or the failure handled. Completing a run takes the
    // same lock, so it cannot read the configuration or drop the run halfway through this change.
    auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    QZ_CO_TRY(auto row, co_await on_team_database(database, std::move(read)));
    if (!row) co_return fail("unknown team run " + run_id);
    lead = row->lead_session_id;
    TeamRunConfig config = read_team_run_config(row->config_json);
    std::vector<std::string> members;
    {
      // The run table is locked only while the session ids are copied, so switching the agents
      // below does not hold up other users of the table.
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      // A stored row is not enough: without a live entry the call ends here, before an agent is
      // switched or anything is written.
      if (found == runs->end()) co_return fail(std::string("unknown live team run"));
      for (const TeamMember& member : found->second.coordinator.members) {
        if (member.live() && (scope == NativeSwitch::kMembers || member.role == TeamRole::kWorker)) {
          members.push_back(member.session_id);
        }
      }
    }
    if (auto off = co_await switch_members_off(live_agents, multi_agent, members); !off) {
      // The run's switch leaves no member recorded on, whatever was undone.
      if (scope == NativeSwitch::kMembers) forget_native_modes(multi_agent, members);
      co_return fail(std::move(off.error()));
    }
    // One field changes and the rest of the configuration is written back as read. With kMembers
    // and true, the row says enabled although the members were just switched off;
    // complete_team_run later applies that choice to the lead.
    if (scope == NativeSwitch::kMembers) {
      config.native_multi_agent_enabled = value;
    } else {
      config.restrict_workers_to_single_agent = value;
    }
    const std::string text = json::encode_text(config);
    auto write = [run_id, text](storage::Database& db) { return storage::set_team_run_config(db, run_id, text); };
    auto written = co_await on_team_database(database, std::move(write));
    if (!written) {
      // The members stay off either way: off is what a live run needs.
      auto again = co_await switch_members_off(live_agents, multi_agent, members);
      if (scope == NativeSwitch::kMembers) forget_native_modes(multi_agent, members);
      // When the repeated switch succeeds, the caller gets the write's error alone; otherwise both
      // errors are joined in one message.
      if (again) co_return fail(std::move(written.error()));
      co_return fail(written.error() + "; Team process rollback also failed: " + again.error());
    }
  }
  const bool members_scope = scope == NativeSwitch::kMembers;
  // The view points at string literals, so it stays valid inside the database job below.
  const std::string_view kind = members_scope ? "native_multi_agent_changed" : "worker_agent_restriction_changed";
  // The doubled braces are fmt's escape for single ones: true gives {"enabled":true}. The other
  // payload can be constant because the worker scope is only entered with true.
  const std::string payload = members_scope ? fmt::format("{{\"enabled\":{}}}", value) : "{\"restricted\":true}";
  // The lead is named as actor only for the member-wide switch; a worker restriction carries no
  // actor.
  std::optional<std::string> actor;
  if (members_scope) actor = lead;
  const std::int64_t now = time::unix_millis();
  // The result of this insert is dropped: the setting is already stored, so a missing event row
  // does not turn the call into a failure, and the event is still sent.
  auto insert = [run_id, kind, actor, payload, now](storage::Database& db) {
    return storage::insert_team_event(db, {"te-" + ids::new_uuid_v4(), run_id, now, std::string(kind), actor, payload});
  };
  (void)co_await on_team_database(database, std::move(insert));
  // The member-wide event carries the same time as its stored row; the worker one reads the clock
  // again after the insert and may be slightly later.
  emit_team_event(app, run_id, members_scope ? now : time::unix_millis(), kind, actor, payload);
  co_return Result<void, std::string>{};
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> set_team_native_multi_agent(
    shell::ApplicationHandle app, storage::Database& database, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, TeamRegistry& registry, std::string run_id, bool enabled) {
  co_return co_await change_native_setting(std::move(app), database, live_agents, multi_agent, registry,
                                           std::move(run_id), NativeSwitch::kMembers, enabled);
}

boost::asio::awaitable<Result<void, std::string>> set_team_worker_agent_restriction(
    shell::ApplicationHandle app, storage::Database& database, agents::LiveAgents& live_agents,
    agents::CodexMultiAgentSessions& multi_agent, TeamRegistry& registry, std::string run_id, bool restricted) {
  // Refused before a lock is taken or a row read, so lifting the restriction has no side effect at
  // all.
  if (!restricted) {
    co_return fail(std::string(
        "Team Runtime v2 keeps native agents disabled for workers so \u00d7N remains a global model-turn cap. "
        "Complete the Team before enabling native Multi-Agent."));
  }
  co_return co_await change_native_setting(std::move(app), database, live_agents, multi_agent, registry,
                                           std::move(run_id), NativeSwitch::kWorkers, true);
}

}  // namespace qz::team
