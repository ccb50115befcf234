#include "team/run/team_start_rollback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "core/ids/ids.hpp"
#include "core/time/clock.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/members/team_session_core.hpp"
#include "team/restore/team_lead_restore.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_start.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> roll_back_team_start(shell::ApplicationHandle app,
                                                                                        TeamSessionCore core,
                                                                                        TeamRegistry& registry,
                                                                                        std::string run_id) {
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  {
    auto runs = co_await registry.runs.lock();
    if (runs->contains(run_id)) co_return fail(std::string("A live Team run cannot use start rollback."));
  }
  auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(core.sessions.database(), std::move(read)));
  if (!row) co_return fail(fmt::format("Team reservation {} was not found.", run_id));

  // Only an unregistered running reservation rolls back, and what its lead
  // goes back to must be known, before anything is claimed or undone.
  if (row->status != "running") co_return fail(std::string("Only a running Team start reservation can be aborted."));
  auto events = [run_id](storage::Database& db) { return storage::list_team_events(db, run_id); };
  QZ_CO_TRY(auto stored_events, co_await on_team_database(core.sessions.database(), std::move(events)));
  if (std::ranges::any_of(stored_events, [](const storage::TeamEventRow& event) { return event.kind == "run_registered"; })) {
    co_return fail(std::string("A registered Team run cannot use start rollback."));
  }
  const TeamRunConfig config = read_team_run_config(row->config_json);
  if (!config.pre_team_lead) {
    co_return fail(std::string("This Team reservation predates durable lead rollback metadata."));
  }
  if (config.team_created_worktree && !config.worktree_path) {
    co_return fail(std::string("The Team-created worktree marker has no checkout path."));
  }

  // The claim is written once per run: a repeated abort after a failure
  // further on finds it and goes on without a second one.
  auto claim = [run_id](storage::Database& db) {
    return team::claim_team_start_abort(db, run_id, "te-" + ids::new_uuid_v4(), time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(claim)));

  auto list = [run_id](storage::Database& db) { return storage::list_team_start_workers(db, run_id); };
  QZ_CO_TRY(auto workers, co_await on_team_database(core.sessions.database(), std::move(list)));
  std::vector<std::string> worker_ids;
  {
    auto agents = co_await core.sessions.live_agents().lock();
    for (const auto& [session_id, status] : workers) {
      if (agents->contains(session_id)) {
        co_return fail(fmt::format("Provisional Team worker {} still has a live process.", session_id));
      }
      worker_ids.push_back(session_id);
    }
  }
  auto remove = [run_id, worker_ids](storage::Database& db) {
    return team::delete_team_provisional_workers(db, run_id, worker_ids);
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(remove)));

  std::optional<std::string> created;
  if (config.team_created_worktree) created = config.worktree_path;
  QZ_CO_TRY(agents::SessionRecord lead, co_await restore_team_lead_session(app, core, row->lead_session_id,
                                                                           *config.pre_team_lead, std::move(created)));

  const std::int64_t now = time::unix_millis();
  auto finish = [run_id, lead_id = row->lead_session_id, now](storage::Database& db) {
    return team::rollback_team_start(db, run_id, lead_id, "te-" + ids::new_uuid_v4(), now);
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(finish)));
  emit_team_event(app, run_id, now, "run_start_aborted", row->lead_session_id, "{}");
  co_return lead;
}

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> abort_team_start(shell::ApplicationHandle app,
                                                                                    TeamSessionCore core,
                                                                                    TeamRegistry& registry,
                                                                                    std::string run_id) {
  auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(core.sessions.database(), std::move(read)));
  if (!row) co_return fail(fmt::format("Team reservation {} was not found.", run_id));
  auto lead_start = co_await registry.lifecycle_locks.lock("lead-start:" + row->lead_session_id);
  co_return co_await roll_back_team_start(std::move(app), core, registry, std::move(run_id));
}

}  // namespace qz::team
