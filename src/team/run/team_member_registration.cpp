/*
 * Adds a worker session to a live run, going from durable checks to live checks, then the agent's
 * policy, the member row and the in-memory roster. The run's lifecycle lock covers that whole
 * sequence, while the runs lock is taken for short stretches and dropped during the agent calls,
 * so membership and slot are checked again before the insert. Bridges, the member_added event and
 * the published state follow once the lifecycle and prompt locks are released.
 */
#include "team/run/team_member_registration.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/run/team_member_roster.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

// Members that are no longer live do not count, so a replacement can take the slot of a crashed or
// closed worker while the old entry stays in the list.
bool slot_taken(const TeamCoordinator& coordinator, std::uint32_t slot) {
  return std::ranges::any_of(coordinator.members,
                             [slot](const TeamMember& member) { return member.live() && member.slot == slot; });
}

// Compares project, isolation, worktree and branch together; sessions on the same project but on
// different branches do not match.
bool same_workspace(const storage::SessionWorkspaceInfo& a, const storage::SessionWorkspaceInfo& b) {
  return a.project_path == b.project_path && a.isolation == b.isolation && a.worktree_path == b.worktree_path &&
         a.branch == b.branch;
}

}  // namespace

boost::asio::awaitable<Result<TeamStateSnapshot, std::string>> register_team_member(
    shell::ApplicationHandle app, TeamSessionTables tables, TeamRegistry& registry, std::string run_id,
    std::string session_id, std::uint32_t slot, std::string name, TeamWaveLimits limits) {
  {
    // Keeps out other work that takes this run's lifecycle lock, such as an ownership-mode switch
    // or a member stop, until the worker is in the table. Without it the multiplier read below
    // could change before the slot is used.
    auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    QZ_CO_TRY(auto row, co_await on_team_database(tables.database(), std::move(read)));
    if (!row) co_return fail("unknown team run " + run_id);
    if (row->mode != "strict" && row->mode != "advisory") {
      co_return fail("unknown persisted Team ownership mode " + row->mode);
    }
    // Valid slots run from 1 to multiplier - 1: a multiplier of 3 admits slots 1 and 2 and refuses
    // 0 and 3. A paused run still accepts workers, but only when the pause is for quota.
    if ((row->status != "running" && row->status != "quota_paused") || slot == 0 || row->multiplier <= slot) {
      co_return fail(fmt::format("slot {} is not reserved by Team run {}", slot, run_id));
    }
    auto binding = [session_id](storage::Database& db) { return storage::get_session_team_role(db, session_id); };
    QZ_CO_TRY(auto bound, co_await on_team_database(tables.database(), std::move(binding)));
    // Both sides are optionals, so a session with no run or no role compares unequal and is
    // refused like one bound elsewhere.
    if (!bound || bound->first != std::optional<std::string>(run_id) ||
        bound->second != std::optional<std::string>("worker")) {
      co_return fail(std::string("worker session is not durably guarded by this Team run"));
    }
    auto lead_place = [lead = row->lead_session_id](storage::Database& db) {
      return storage::get_session_workspace_info(db, lead);
    };
    QZ_CO_TRY(auto lead_workspace, co_await on_team_database(tables.database(), std::move(lead_place)));
    if (!lead_workspace) co_return fail(std::string("Team lead session is missing"));
    auto worker_place = [session_id](storage::Database& db) {
      return storage::get_session_workspace_info(db, session_id);
    };
    QZ_CO_TRY(auto worker_workspace, co_await on_team_database(tables.database(), std::move(worker_place)));
    if (!worker_workspace) co_return fail(std::string("Team worker session is missing"));
    if (!same_workspace(*lead_workspace, *worker_workspace)) {
      co_return fail(std::string("worker does not share the lead's exact Team workspace"));
    }
    bool registered = false;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown live team run"));
      const TeamCoordinator& coordinator = found->second.coordinator;
      if (const TeamMember* member = find_team_member(found->second.coordinator, session_id)) {
        if (member->slot != slot || member->role != TeamRole::kWorker) {
          co_return fail(std::string("worker session is already registered in another Team slot"));
        }
        // Same session, same slot: a repeated call. It returns the current state below without
        // touching the agent, the row, the bridges or the event log.
        registered = true;
      } else if (slot_taken(coordinator, slot)) {
        co_return fail(fmt::format("Team slot {} is already occupied", slot));
      }
    }
    if (registered) {
      auto snapshot = co_await snapshot_live_team_run(registry, run_id);
      if (!snapshot) co_return fail(std::string("unknown live team run"));
      co_return std::move(*snapshot);
    }
    TeamMember joining;
    joining.session_id = session_id;
    joining.name = name;
    joining.slot = slot;
    joining.role = TeamRole::kWorker;
    joining.status = TeamMemberStatus::kIdle;
    const std::vector<TeamMember> alone{joining};
    // The prompt lock is taken before the idle check and held until the worker is inserted; the
    // other way round, a prompt could start a turn between the check and the policy change.
    QZ_CO_TRY(auto prompt_lock, co_await acquire_team_prompt_locks(registry, alone, limits.prompt_locks));
    QZ_CO_TRY_VOID(co_await check_team_members_idle(tables.live_agents, alone, limits.idle_probe));
    std::optional<agents::DetachedAgentTask<>> update;
    {
      auto agents = co_await tables.live_agents.lock();
      auto found = agents->find(session_id);
      if (found == agents->end() || found->second == nullptr) {
        co_return fail(fmt::format("no live process for Team worker {}", session_id));
      }
      // The request is created under the table lock and awaited outside it, so a slow agent does
      // not block access to other sessions.
      update = found->second->set_codex_policy_detached(kTeamWorkerCodexPolicy);
    }
    if (!update) co_return fail(fmt::format("Team worker {} cannot update its Codex policy", session_id));
    if (auto updated = co_await std::move(*update); !updated) {
      co_return fail("Team ownership-policy update failed: " + updated.error().display());
    }
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown live team run"));
      TeamCoordinator& coordinator = found->second.coordinator;
      // The runs lock was free while the agent answered, so the earlier findings may be stale. The
      // run, the session and the slot are checked once more under the same lock that covers the
      // insert.
      if (find_team_member(coordinator, session_id) != nullptr) {
        co_return fail(std::string("worker session was registered while its policy was updating"));
      }
      if (slot_taken(coordinator, slot)) co_return fail(fmt::format("Team slot {} is already occupied", slot));
      const std::int64_t now = time::unix_millis();
      auto insert = [run_id, session_id, slot, now](storage::Database& db) {
        return storage::upsert_team_member(db, {"tm-" + ids::new_uuid_v4(), run_id, session_id, slot, "worker",
                                                "idle", now, std::nullopt});
      };
      // The row is written first, with the runs lock still held: if the write fails, the live
      // roster is unchanged, and other users of the table do not see the member before its row
      // exists.
      QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(insert)));
      joining.last_activity_ms = now;
      // Starts the silence clock at the join, so is_worker_watchdog_due does not count time from
      // before the worker belonged to the run.
      joining.last_item_activity_ms = now;
      // The table stays in slot order; a slot's crashed or closed holder
      // stays ahead of the worker taking its place.
      auto place = std::ranges::upper_bound(coordinator.members, slot, {}, &TeamMember::slot);
      coordinator.members.insert(place, std::move(joining));
    }
  }
  co_await attach_team_member_bridges(app, tables, registry, run_id, session_id);
  auto event = [run_id, session_id, slot](storage::Database& db) {
    return storage::insert_team_event(db, {"te-" + ids::new_uuid_v4(), run_id, time::unix_millis(), "member_added",
                                           session_id, fmt::format("{{\"slot\":{}}}", slot)});
  };
  (void)co_await on_team_database(tables.database(), std::move(event));
  // Taken after the bridges are attached, and used both for the team:state event and as the
  // answer, so the caller and the listeners get the same state.
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (!snapshot) co_return fail(std::string("unknown live team run"));
  app.emit_json("team:state", json::encode_text(*snapshot));
  co_return std::move(*snapshot);
}

}  // namespace qz::team
