/*
 * Closes single workers and switches a run's ownership mode. Closing changes the live roster first
 * and the database second, and a failed row write does not undo it. Switching works the other way:
 * agents take the policy first, then the database row changes, then the live coordinator, and a
 * failure at one of these stages undoes the earlier ones. Both operations end by publishing a
 * fresh state snapshot after their locks are released.
 */
#include "team/run/team_member_roster.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/waves/team_assignment_planner.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kRosterLog = "quillarbor_lib::commands::team";

// Sends nothing when the run is no longer live, so callers can use it as a last step without
// checking again.
boost::asio::awaitable<void> publish_state(const shell::ApplicationHandle& app, TeamRegistry& registry,
                                           const std::string& run_id) {
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (snapshot) app.emit_json("team:state", json::encode_text(*snapshot));
}

// Asks one worker's agent for the policy; the failure as its text.
boost::asio::awaitable<Result<void, std::string>> give_policy(agents::LiveAgents& live_agents,
                                                              const std::string& session_id,
                                                              settings::CodexSessionPolicy policy, bool for_rollback) {
  // Fails in three ways: no agent for the session, an agent that offers no policy update, or an
  // update that was refused. for_rollback changes the wording but not the work: rollback texts
  // start with the session id because several may be joined into one message.
  std::optional<agents::DetachedAgentTask<>> update;
  {
    auto agents = co_await live_agents.lock();
    auto found = agents->find(session_id);
    if (found == agents->end() || found->second == nullptr) {
      co_return fail(for_rollback ? session_id + ": process or adapter unavailable"
                                  : fmt::format("no live process for Team worker {}", session_id));
    }
    // Taken under the table lock and awaited after it, so the table stays usable while this agent
    // answers.
    update = found->second->set_codex_policy_detached(policy);
  }
  if (!update) {
    co_return fail(for_rollback ? session_id + ": process or adapter unavailable"
                                : fmt::format("Team worker {} cannot update its Codex policy", session_id));
  }
  auto updated = co_await std::move(*update);
  if (!updated) {
    co_return fail(for_rollback ? session_id + ": " + updated.error().display() : updated.error().display());
  }
  co_return Result<void, std::string>{};
}

// Newest first; never stops early.
boost::asio::awaitable<std::vector<std::string>> roll_back_worker_codex_policies(
    agents::LiveAgents& live_agents, const std::vector<std::string>& sessions) {
  std::vector<std::string> failures;
  for (auto session = sessions.rbegin(); session != sessions.rend(); ++session) {
    // Putting a worker back means giving kTeamWorkerCodexPolicy again. That policy does not depend
    // on the ownership mode, so no earlier policy has to be remembered. A failure is collected and
    // the loop goes on, so the remaining workers still get their turn.
    auto restored = co_await give_policy(live_agents, *session, kTeamWorkerCodexPolicy, true);
    if (!restored) failures.push_back(std::move(restored.error()));
  }
  co_return failures;
}

// Two failures "a: x" and "b: y" become "a: x, b: y"; an empty list gives an empty string, which
// callers avoid by testing for it first.
std::string joined(const std::vector<std::string>& texts) { return fmt::format("{}", fmt::join(texts, ", ")); }

}  // namespace

boost::asio::awaitable<Result<void, std::string>> close_team_member(shell::ApplicationHandle app,
                                                                    storage::Database& database, TeamRegistry& registry,
                                                                    std::string run_id, std::string session_id) {
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return fail(std::string("unknown team run"));
    // remove_team_member decides whether the worker may leave; its refusal is returned here,
    // before bridges, row or published state are touched.
    QZ_CO_TRY(TeamMember removed, remove_team_member(found->second.coordinator, session_id));
    (void)removed;
  }
  co_await detach_team_member_bridges(registry, run_id, session_id);
  // The live removal stands either way; a lost row write is told and tried
  // once more, so the durable roster does not keep a closed worker open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Built anew in each round because the job is moved into the database call.
    auto close = [run_id, session_id](storage::Database& db) {
      return storage::update_team_member_status_by_session(db, run_id, session_id, "closed", time::unix_millis());
    };
    auto closed = co_await on_team_database(database, std::move(close));
    if (closed) break;
    QZ_LOG_WARN(kRosterLog, "[team {}] closed worker {} not recorded (attempt {}): {}", run_id, session_id,
                attempt + 1, closed.error());
  }
  co_await publish_state(app, registry, run_id);
  // Success is reported even if both row writes failed; the warnings in the log are then the trace
  // of it.
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> set_team_ownership_mode(shell::ApplicationHandle app,
                                                                          storage::Database& database,
                                                                          agents::LiveAgents& live_agents,
                                                                          TeamRegistry& registry, std::string run_id,
                                                                          std::string mode, TeamWaveLimits limits) {
  // Checked before a lock is taken, so the comparison below has two possible inputs and anything
  // but "strict" is "advisory".
  if (mode != "advisory" && mode != "strict") co_return fail("unknown ownership mode " + mode);
  const TeamOwnershipMode wanted = mode == "strict" ? TeamOwnershipMode::kStrict : TeamOwnershipMode::kAdvisory;
  {
    // Held until the mode is stored and live, or undone, so a registration or stop of the same run
    // cannot change the worker list halfway through.
    auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    QZ_CO_TRY(auto row, co_await on_team_database(database, std::move(read)));
    if (!row) co_return fail("unknown team run " + run_id);
    if (row->mode != "advisory" && row->mode != "strict") {
      co_return fail("unknown persisted Team ownership mode " + row->mode);
    }
    // Kept for the last failure path, where the new mode is already in the database and has to be
    // replaced by the old one.
    const std::string previous = row->mode;
    std::vector<TeamMember> members;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown team run"));
      // A copy, since the locks, idle checks and agent calls below run without the runs lock.
      members = found->second.coordinator.members;
    }
    std::vector<std::string> workers;
    for (const TeamMember& member : members) {
      if (member.live() && member.role == TeamRole::kWorker) workers.push_back(member.session_id);
    }
    // Locks and idle checks cover the full member list, the lead included, although policies go to
    // live workers alone. Locking comes first so that no new prompt slips in after a member was
    // found idle.
    QZ_CO_TRY(auto prompt_locks, co_await acquire_team_prompt_locks(registry, members, limits.prompt_locks));
    QZ_CO_TRY_VOID(co_await check_team_members_idle(live_agents, members, limits.idle_probe));

    std::vector<std::string> updated;
    for (const std::string& worker : workers) {
      auto given = co_await give_policy(live_agents, worker, kTeamWorkerCodexPolicy, false);
      if (given) {
        updated.push_back(worker);
        continue;
      }
      // Its failed update may still have taken effect, so it is included. With workers w1, w2, w3
      // and a failure at w2, the list is w1, w2; the rollback visits w2, then w1, and w3 is not
      // contacted.
      updated.push_back(worker);  // the failing worker is put back first
      auto failures = co_await roll_back_worker_codex_policies(live_agents, updated);
      if (failures.empty()) co_return fail("Team ownership-policy update failed: " + given.error());
      co_return fail(fmt::format("Team ownership-policy update failed: {}; process rollback failed for {}",
                                 given.error(), joined(failures)));
    }

    auto store = [run_id, mode](storage::Database& db) { return storage::set_team_run_mode(db, run_id, mode); };
    auto stored = co_await on_team_database(database, std::move(store));
    if (!stored) {
      // The agents had all accepted the policy by now, so the rollback goes over the full worker
      // list.
      auto failures = co_await roll_back_worker_codex_policies(live_agents, workers);
      if (failures.empty()) co_return fail(std::move(stored.error()));
      co_return fail(
          fmt::format("{}; Team process rollback also failed for {}", stored.error(), joined(failures)));
    }
    bool live = false;
    {
      auto runs = co_await registry.runs.lock();
      // The runs lock was free during the agent and database work, so the run may have left the
      // table and is looked up again.
      if (auto found = runs->find(run_id); found != runs->end()) {
        found->second.coordinator.mode = wanted;
        live = true;
      }
    }
    if (!live) {
      // The row and the agents are restored independently: a database error is noted first, and
      // the agents are still put back. The caller then gets one message naming whatever could not
      // be undone.
      std::vector<std::string> failures;
      auto restore = [run_id, previous](storage::Database& db) { return storage::set_team_run_mode(db, run_id, previous); };
      auto restored = co_await on_team_database(database, std::move(restore));
      if (!restored) failures.push_back("database: " + restored.error());
      auto processes = co_await roll_back_worker_codex_policies(live_agents, workers);
      failures.insert(failures.end(), processes.begin(), processes.end());
      if (failures.empty()) co_return fail(std::string("Team runtime vanished during ownership-mode update"));
      co_return fail("Team runtime vanished during ownership-mode update; rollback failed for " + joined(failures));
    }
  }
  co_await publish_state(app, registry, run_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
