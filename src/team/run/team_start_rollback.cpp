/*
 * Undoes a Team start that is reserved in the database but was never registered as a run.
 * Everything that can refuse the rollback from stored data is checked first; then the abort is
 * claimed, the workers are shown to be stopped and deleted, the lead gets its earlier workspace
 * back, and the run is completed and announced. Each database step is a job of its own, so a
 * failure keeps the steps already done and the abort can be asked for again. Locks are taken in
 * one order, the lead's start lock before the run's.
 */
#include "team/run/team_start_rollback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "agents/process/ownership_receipt_check.hpp"
#include "agents/session_tables/cli_session_ids.hpp"
#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/ids/ids.hpp"
#include "core/runtime/blocking_pool.hpp"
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

namespace {

// What a start reservation holds for its rollback, read and checked before
// anything is claimed or deleted.
struct StartReservation {
  storage::TeamRunRow run;
  sessions::TeamLeadWorkspaceSnapshot pre_team_lead;
  std::vector<std::string> workers;  // by id, every one closed or errored
  // Set only when the start itself created the worktree.
  std::optional<std::string> team_worktree_path;
};

// Changes nothing, so each refusal here leaves the reservation as it was.
Result<StartReservation, std::string> load_start_reservation(storage::Database& database, const std::string& run_id) {
  auto row = storage::get_team_run(database, run_id);
  if (!row) return fail(row.error().display());
  // An error above means the read failed; an empty value means there is no such run.
  if (!*row) return fail(fmt::format("Team reservation {} was not found.", run_id));
  if ((*row)->status != "running") return fail(std::string("Only a running Team start reservation can be aborted."));
  auto events = storage::list_team_events(database, run_id);
  if (!events) return fail(events.error().display());
  // The status alone does not tell a reservation from a registered run, as both can be running;
  // this event is what marks the difference.
  if (std::ranges::any_of(*events, [](const storage::TeamEventRow& event) { return event.kind == "run_registered"; })) {
    return fail(std::string("A registered Team run cannot use start rollback."));
  }
  TeamRunConfig config = read_team_run_config((*row)->config_json);
  if (!config.pre_team_lead) return fail(std::string("This Team reservation predates durable lead rollback metadata."));
  // Without the path the restore could not be told which checkout the start had made, so the
  // mismatch is refused before anything is claimed.
  if (config.team_created_worktree && !config.worktree_path) {
    return fail(std::string("The Team-created worktree marker has no checkout path."));
  }
  auto workers = storage::list_team_start_workers(database, run_id);
  if (!workers) return fail(workers.error().display());
  // The row is moved from only now, after its status and configuration have been read.
  StartReservation reservation{
      .run = std::move(**row), .pre_team_lead = std::move(*config.pre_team_lead), .workers = {}, .team_worktree_path = {}};
  for (auto& [id, status] : *workers) {
    // One open worker refuses the whole rollback: with workers closed, errored and running, the
    // error names the third and none is deleted.
    if (status != "closed" && status != "errored") {
      return fail(fmt::format("Provisional Team worker {} is still {}; close it before aborting startup.", id, status));
    }
    reservation.workers.push_back(std::move(id));
  }
  // The configuration also holds a path when the lead already had a worktree of its own. Without
  // the marker that path is dropped here, so the restore is not told of it as one the start made.
  if (config.team_created_worktree) reservation.team_worktree_path = std::move(config.worktree_path);
  return reservation;
}

// Deleted workers keep nothing in memory: no live session, CLI id, native
// multi-agent mark or Team binding.
void forget_deleted_workers(TeamSessionCore core, TeamRegistry& registry, const std::vector<std::string>& workers) {
  {
    // The scope releases this table before the others are locked, and each lock below ends with
    // its own statement, so no two are held together.
    auto sessions = core.sessions.live_sessions().lock();
    for (const std::string& id : workers) sessions->erase(id);
  }
  for (const std::string& id : workers) {
    core.sessions.cli_session_ids().lock()->erase(id);
    core.sessions.codex_multi_agent_sessions().lock()->erase(id);
    registry.session_bindings.forget(id);
  }
}

}  // namespace

// The caller must already hold the lead's start lock, as start_team_run and abort_team_start do.
// Answers with the restored lead's session record.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> roll_back_team_start(shell::ApplicationHandle app,
                                                                                        TeamSessionCore core,
                                                                                        TeamRegistry& registry,
                                                                                        std::string run_id) {
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  {
    // A run present in the registry is live in memory and is refused whatever its row says.
    auto runs = co_await registry.runs.lock();
    if (runs->contains(run_id)) co_return fail(std::string("A live Team run cannot use start rollback."));
  }
  auto load = [run_id](storage::Database& db) { return load_start_reservation(db, run_id); };
  QZ_CO_TRY(StartReservation reservation, co_await on_team_database(core.sessions.database(), std::move(load)));
  // Kept apart because parts of the reservation are moved away below, while the id is needed to
  // the end.
  const std::string lead_id = reservation.run.lead_session_id;

  // The claim is written once per run: a repeated abort after a failure
  // further on finds it and goes on without a second one.
  auto claim = [run_id](storage::Database& db) {
    return team::claim_team_start_abort(db, run_id, "te-" + ids::new_uuid_v4(), time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(claim)));

  {
    // A closed or errored status in the database is not enough; an entry in the live table also
    // stops the abort.
    auto agents = co_await core.sessions.live_agents().lock();
    for (const std::string& id : reservation.workers) {
      if (agents->contains(id)) co_return fail(fmt::format("Provisional Team worker {} still has a live process.", id));
    }
  }
  for (const std::string& id : reservation.workers) {
    auto prove = [id] { return agents::ownership_check_text(id); };
    auto proven = co_await rt::run_blocking(std::move(prove));
    if (!proven) co_return fail(fmt::format("Team worker process-proof task failed for {}: {}", id, proven.error().display()));
    // A text from the check says why the worker could not be proven stopped; no text is the proof.
    // The loop finishes for all workers before any row is deleted.
    if (*proven) co_return fail(fmt::format("Provisional Team worker {} could not be proven stopped: {}", id, **proven));
  }
  // The job gets its own copy of the list, since the same ids are needed afterwards to clear the
  // tables in memory.
  auto remove = [run_id, workers = reservation.workers](storage::Database& db) {
    return team::delete_team_provisional_workers(db, run_id, workers);
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(remove)));
  // Comes after the deletion has succeeded, so a failed one leaves the memory tables matching the
  // rows.
  forget_deleted_workers(core, registry, reservation.workers);

  // Done before the run is completed: if the restore fails, the row is not yet rolled back and its
  // stored snapshot can serve another attempt.
  QZ_CO_TRY(agents::SessionRecord lead,
            co_await restore_team_lead_session(app, core, lead_id, std::move(reservation.pre_team_lead),
                                               std::move(reservation.team_worktree_path)));

  auto finish = [run_id, lead_id](storage::Database& db) {
    return team::rollback_team_start(db, run_id, lead_id, "te-" + ids::new_uuid_v4(), time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(core.sessions.database(), std::move(finish)));
  // The registry forgets the run only once the database has finished it.
  co_await forget_team_run(registry, run_id);
  // Sent last, so listeners do not hear of an abort that failed to be stored. Its time is taken
  // afresh and can be slightly later than the stored one.
  emit_team_event(app, run_id, time::unix_millis(), "run_start_aborted", lead_id, "{}");
  co_return lead;
}

// Reads the row without a lock, only to learn the lead whose lock is needed. That copy decides
// nothing more: the rollback loads and checks the row again under both locks.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> abort_team_start(shell::ApplicationHandle app,
                                                                                    TeamSessionCore core,
                                                                                    TeamRegistry& registry,
                                                                                    std::string run_id) {
  auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(core.sessions.database(), std::move(read)));
  if (!row) co_return fail(fmt::format("Team reservation {} was not found.", run_id));
  // Waits for a start of the same lead that is still under way, and stays held until the rollback
  // has finished.
  auto lead_start = co_await registry.lifecycle_locks.lock("lead-start:" + row->lead_session_id);
  co_return co_await roll_back_team_start(std::move(app), core, registry, std::move(run_id));
}

}  // namespace qz::team
