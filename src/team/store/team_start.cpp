/*
 * Moves a Team start through storage in guarded steps, each in its own transaction. A reservation
 * creates the run and binds its lead; registration then confirms the run with workers that are
 * already bound to it. To undo a start, the caller claims the abort, deletes the closed workers
 * and rolls the reservation back, in that order. Two event rows keep these ways apart:
 * run_registered blocks the abort steps, and run_abort_claimed blocks registration. A separate
 * sweep closes the workers of reservations that were left unregistered.
 */
#include "team/store/team_start.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/session_writes.hpp"
#include "storage/records/team_members.hpp"
#include "storage/transaction.hpp"
#include "team/store/team_run_readers.hpp"

namespace qz::team {

namespace team_start_detail {

// Broken rules use the same database error kind as SQL failures, so callers of these steps can
// tell the two apart only by the text.
AppError refusal(std::string text) { return AppError::database(std::move(text)); }

Result<std::int64_t, storage::SqlError> insert_event(storage::Connection& connection, std::string_view id,
                                                     std::string_view run_id, std::int64_t ts, std::string_view kind,
                                                     std::optional<std::string_view> actor) {
  return storage::execute_sql_with_params(
      connection,
      "INSERT INTO team_events (id, run_id, ts, kind, actor_session_id, payload_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, '{}')",
      id, run_id, ts, kind, actor);
}

// Here lead is the text put before a read error, not a lead session. A missing event is a plain
// false, and the caller decides whether that is a refusal.
Result<bool> event_present(storage::Connection& connection, std::string_view run_id, TeamRunEvent event,
                           std::string_view lead) {
  return storage::with_context(team_event_row_present(connection, run_id, event), lead);
}

// The ids of the sessions bound to the run as workers, by id.
Result<std::vector<std::string>> bound_worker_ids(storage::Connection& connection, std::string_view run_id,
                                                  const storage::ListSentences& sentences) {
  return storage::query_list(
      connection, "SELECT id FROM sessions WHERE team_run_id = ?1 AND team_role = 'worker' ORDER BY id", sentences,
      [](const storage::Row& row) { return row.text(0); }, run_id);
}

// Creates the whole reservation or refuses it. The active-run lookup must come before the inserts,
// since the new run is written as running and would otherwise be found as the lead's own active
// run. An early return skips the commit.
Result<void> reserve_locked(storage::Connection& connection, const TeamStartReservation& r) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team reservation failed: "));
  QZ_TRY(std::optional<std::string> active,
         storage::with_context(find_active_team_run_for_lead(connection, r.lead_session_id),
                               "Check active Team reservation failed: "));
  if (active.has_value()) {
    return fail(refusal(
        fmt::format("Lead session {} already owns active Team run {}", r.lead_session_id, *active)));
  }
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, "
          "status, mode, config_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6, ?7, ?8)",
          r.run_id, r.lead_session_id, r.project_path, r.workspace_path, r.multiplier, r.mode, r.config_json, r.now),
      "Reserve Team run failed: "));
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection,
                                       "INSERT INTO team_run_control (run_id, created_at, updated_at) "
                                       "VALUES (?1, ?2, ?2)",
                                       r.run_id, r.now),
      "Reserve Team run control failed: "));
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(
                                connection,
                                "INSERT INTO team_members (id, run_id, session_id, slot, role, status, created_at) "
                                "VALUES (?1, ?2, ?3, 0, 'lead', 'idle', ?4)",
                                r.lead_member_id, r.run_id, r.lead_session_id, r.now),
                            "Reserve Team lead failed: "));
  QZ_TRY(std::int64_t bound,
         storage::with_context(storage::execute_sql_with_params(
                                   connection, "UPDATE sessions SET team_run_id = ?1, team_role = 'lead' WHERE id = ?2",
                                   r.run_id, r.lead_session_id),
                               "Bind Team lead session failed: "));
  // An UPDATE that matches no row is not an SQL error, so the count has to be tested. With an
  // unknown lead id it is 0, and the inserts above stay uncommitted.
  if (bound != 1) {
    return fail(refusal(fmt::format("Bind Team lead session failed: session {} was not found", r.lead_session_id)));
  }
  QZ_TRY_VOID(
      storage::with_context(insert_event(connection, r.event_id, r.run_id, r.now, "run_started", r.lead_session_id),
                            "Record Team reservation failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team reservation failed: "));
  return {};
}

// Judges one worker session against the run and the lead. Being listed in the request is not
// enough: the session's own row must carry the run id and the worker role, be neither errored nor
// closed, and match the lead's workspace. It is read inside the registration transaction, just
// before the member row is written.
Result<void> check_worker(storage::Connection& connection, const TeamRegistration& r,
                          const TeamWorkerRegistration& worker, const SessionWorkspace& lead) {
  QZ_TRY(std::optional<TeamWorkerSession> found,
         storage::with_context(read_team_worker_session(connection, worker.session_id),
                               fmt::format("Read provisional Team worker {} failed: ", worker.session_id)));
  if (!found.has_value()) return fail(refusal(fmt::format("Worker {} session is missing", worker.session_id)));
  // Both columns can be NULL. Comparing optionals makes an unbound session differ from the run id,
  // so it is refused without a separate test.
  if (found->team_run_id != std::optional<std::string>(std::string(r.run_id)) ||
      found->team_role != std::optional<std::string>("worker")) {
    return fail(refusal(fmt::format("Worker {} is not durably guarded by this Team run", worker.session_id)));
  }
  if (found->status == "errored" || found->status == "closed") {
    return fail(refusal(fmt::format("Worker {} is already {}", worker.session_id, found->status)));
  }
  // Absent values are compared too: a lead without a worktree path matches only a worker without
  // one.
  if (found->project_path != lead.project_path || found->isolation != lead.isolation ||
      found->worktree_path != lead.worktree_path || found->branch != lead.branch) {
    return fail(refusal(fmt::format("Worker {} does not share the lead's exact workspace", worker.session_id)));
  }
  return {};
}

// Turns a reservation into a registered run. The tests of the run, the abort claim, the lead and
// the worker set come before the first write; each worker is then checked and written in turn,
// with the commit last, so a refused third worker also leaves the first two uncommitted. A
// repeated call with the same data passes while the run is still running: member rows are replaced
// and the marker is not written twice.
Result<storage::TeamRunRow> register_locked(storage::Connection& connection, const TeamRegistration& r) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team registration failed: "));
  QZ_TRY(std::optional<storage::TeamRunRow> run,
         storage::with_context(storage::read_team_run(connection, r.run_id), "Read Team reservation failed: "));
  if (!run.has_value()) return fail(refusal(fmt::format("Team reservation {} was not found", r.run_id)));
  // The registration must still describe this reservation before its fences
  // and its sessions are looked at.
  if (run->lead_session_id != r.lead_session_id || run->project_path != r.project_path ||
      run->workspace_path != r.workspace_path || run->multiplier != r.multiplier || run->mode != r.mode ||
      run->status != "running") {
    return fail(refusal("Reserved Team run identity does not match registration"));
  }
  // The lead takes one of the multiplier's places, so 4 needs exactly 3 workers and 1 needs an
  // empty list.
  if (static_cast<std::int64_t>(r.workers.size()) != r.multiplier - 1) {
    return fail(refusal("Reserved Team worker count does not match its multiplier"));
  }
  // The counterpart of the registration test in claim_abort_locked: once an abort claim is stored,
  // the run can no longer be registered, even if its workers are ready.
  QZ_TRY(bool aborted, event_present(connection, r.run_id, TeamRunEvent::kAbortClaimed, "Check Team abort claim failed: "));
  if (aborted) return fail(refusal("Team start abort already owns this reservation"));
  QZ_TRY(std::optional<SessionWorkspace> lead,
         storage::with_context(read_session_workspace(connection, r.lead_session_id),
                               "Read reserved Team lead workspace failed: "));
  if (!lead.has_value()) return fail(refusal("Reserved Team lead session is missing"));

  std::vector<std::string> requested;
  requested.reserve(r.workers.size());
  for (const auto& worker : r.workers) requested.push_back(worker.session_id);
  // The query returns the bound ids in id order, so the request is sorted too and the order given
  // by the caller does not matter. Requested w2, w1 matches bound w1, w2; requested w1, w1 does
  // not, nor does w1, w2 when w3 is bound as well.
  std::sort(requested.begin(), requested.end());
  constexpr storage::ListSentences kWorkerSet{
      "Prepare Team worker-set validation failed: ", "Query Team worker-set validation failed: ",
      "Iterate Team worker-set validation failed: "};
  QZ_TRY(std::vector<std::string> bound, bound_worker_ids(connection, r.run_id, kWorkerSet));
  if (bound != requested) return fail(refusal("Reserved Team worker set changed during registration"));

  for (const auto& worker : r.workers) {
    QZ_TRY_VOID(check_worker(connection, r, worker, *lead));
    // An earlier registration of this session may have used another member id, so its worker row
    // for this run is removed before the new one goes in. The role test keeps a lead row out of
    // reach.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "DELETE FROM team_members WHERE run_id = ?1 AND session_id = ?2 "
                                         "AND role = 'worker'",
                                         r.run_id, worker.session_id),
        fmt::format("Replace Team worker {} failed: ", worker.session_id)));
    const storage::TeamMemberRow row{worker.id, std::string(r.run_id), worker.session_id, worker.slot, "worker",
                                     "spawning", r.now, std::nullopt};
    QZ_TRY_VOID(storage::upsert_team_member(connection, row,
                                            fmt::format("Register Team worker {} failed: ", worker.session_id)));
  }
  QZ_TRY(bool registered,
         event_present(connection, r.run_id, TeamRunEvent::kRegistered, "Check Team registration marker failed: "));
  if (!registered) {
    QZ_TRY_VOID(storage::with_context(
        insert_event(connection, r.event_id, r.run_id, r.now, "run_registered", r.lead_session_id),
        "Record Team registration failed: "));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team registration failed: "));
  // The row read at the beginning can be returned as it is, because registration changes members
  // and events but not the run's own fields.
  return std::move(*run);
}

// Stores the decision to give up a start before anything is torn down; the cleanup and the
// rollback both demand it. It writes only the event: the run stays running and the sessions stay
// bound. Repeating the claim succeeds without a second event, so a caller can retry.
Result<void> claim_abort_locked(storage::Connection& connection, std::string_view run_id, std::string_view event_id,
                                std::int64_t now) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team start-abort claim failed: "));
  QZ_TRY(std::optional<std::string> status,
         storage::with_context(read_team_run_status(connection, run_id), "Read Team reservation failed: "));
  if (!status.has_value()) return fail(refusal(fmt::format("Team reservation {} was not found", run_id)));
  if (*status != "running") return fail(refusal("Only a running Team start reservation can be aborted"));
  QZ_TRY(bool registered, event_present(connection, run_id, TeamRunEvent::kRegistered,
                                        "Check Team registration before abort failed: "));
  if (registered) return fail(refusal("A registered Team run cannot use start rollback"));
  QZ_TRY(bool claimed, event_present(connection, run_id, TeamRunEvent::kAbortClaimed, "Check Team abort claim failed: "));
  if (!claimed) {
    QZ_TRY_VOID(
        storage::with_context(insert_event(connection, event_id, run_id, now, "run_abort_claimed", std::nullopt),
                              "Claim Team start abort failed: "));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team start-abort claim failed: "));
  return {};
}

// Removes the worker sessions of a start whose abort is claimed. The caller must have closed them
// and must name exactly the bound set. The tests finish before the first delete. An empty list
// passes when no worker is bound, and then only leftover worker member rows are removed.
Result<void> delete_workers_locked(storage::Connection& connection, std::string_view run_id,
                                   const std::vector<std::string>& worker_session_ids) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team worker cleanup failed: "));
  QZ_TRY(bool registered, event_present(connection, run_id, TeamRunEvent::kRegistered,
                                        "Verify Team registration before worker cleanup failed: "));
  if (registered) return fail(refusal("A registered Team run cannot delete provisional workers"));
  QZ_TRY(bool claimed, event_present(connection, run_id, TeamRunEvent::kAbortClaimed, "Verify Team abort claim failed: "));
  if (!claimed) return fail(refusal("Team provisional workers cannot be deleted before abort is claimed"));

  constexpr storage::ListSentences kCleanup{
      "Prepare Team worker cleanup failed: ", "Query Team worker cleanup failed: ",
      "Iterate Team worker cleanup failed: "};
  QZ_TRY(auto bound,
         storage::query_list(
             connection, "SELECT id, status FROM sessions WHERE team_run_id = ?1 AND team_role = 'worker' ORDER BY id",
             kCleanup,
             [](const storage::Row& row) -> Result<std::pair<std::string, std::string>, storage::SqlError> {
               QZ_TRY(std::string id, row.text(0));
               QZ_TRY(std::string status, row.text(1));
               return std::pair{std::move(id), std::move(status)};
             },
             run_id));
  std::vector<std::string> requested = worker_session_ids;
  std::sort(requested.begin(), requested.end());
  // The four-iterator form compares lengths too, so an extra or missing worker on either side
  // fails instead of being cut off at the shorter list.
  const bool same_set = std::equal(requested.begin(), requested.end(), bound.begin(), bound.end(),
                                   [](const std::string& id, const auto& row) { return id == row.first; });
  if (!same_set) return fail(refusal("Team provisional worker set changed during rollback"));
  // Registration wants the opposite: there a closed or errored worker is refused, here only such
  // workers may be deleted. A single worker in another status stops the whole cleanup.
  for (const auto& [id, status] : bound) {
    if (status != "closed" && status != "errored") {
      return fail(refusal(fmt::format("Team provisional worker {} is still {}", id, status)));
    }
  }
  for (const std::string& id : requested) {
    QZ_TRY_VOID(storage::with_context(storage::delete_session_cascade(connection, id),
                                      fmt::format("Delete Team provisional worker {} failed: ", id)));
  }
  // Selects by run instead of by session, so it also catches worker rows whose session is no
  // longer bound. The lead's row remains.
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(
                                connection, "DELETE FROM team_members WHERE run_id = ?1 AND role = 'worker'", run_id),
                            "Delete Team provisional members failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team worker cleanup failed: "));
  return {};
}

// Last step of an aborted start: frees the lead session and marks the run completed, keeping its
// row. The tests ask, in order, for the right lead and a running status, no registration, an abort
// claim, and no bound workers. Since the run ends as completed, a second call is refused at the
// first of these tests.
Result<void> rollback_locked(storage::Connection& connection, std::string_view run_id, std::string_view lead_session_id,
                             std::string_view event_id, std::int64_t now) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin Team start abort failed: "));
  QZ_TRY(auto lead_and_status, storage::with_context(read_team_run_lead_and_status(connection, run_id),
                                                     "Read Team start reservation failed: "));
  if (!lead_and_status.has_value()) return fail(refusal(fmt::format("Team reservation {} was not found", run_id)));
  if (lead_and_status->first != lead_session_id || lead_and_status->second != "running") {
    return fail(refusal("Team start abort no longer owns a running reservation"));
  }
  QZ_TRY(bool registered,
         event_present(connection, run_id, TeamRunEvent::kRegistered, "Check Team registration event failed: "));
  if (registered) return fail(refusal("A registered Team run cannot use start rollback"));
  QZ_TRY(bool claimed,
         event_present(connection, run_id, TeamRunEvent::kAbortClaimed, "Check Team start-abort claim failed: "));
  if (!claimed) return fail(refusal("Team start rollback has no durable abort claim"));
  // If the worker cleanup was skipped, this count is above 0 and the run stays as it is;
  // completing it would leave workers bound to a finished run.
  QZ_TRY(std::int64_t workers, storage::with_context(count_team_worker_sessions(connection, run_id),
                                                     "Check Team provisional workers failed: "));
  if (workers != 0) return fail(refusal("Team provisional workers remain during start rollback"));
  // The WHERE clause repeats the expected binding, so a lead session that has since been tied to
  // another run is not cleared; the count is then 0 and the rollback is refused.
  QZ_TRY(std::int64_t released,
         storage::with_context(
             storage::execute_sql_with_params(connection,
                                              "UPDATE sessions SET team_run_id = NULL, team_role = NULL WHERE id = ?1 "
                                              "AND team_run_id = ?2 AND team_role = 'lead'",
                                              lead_session_id, run_id),
             "Release aborted Team lead failed: "));
  if (released != 1) return fail(refusal("The aborted Team lead binding changed during rollback"));
  // A completed run is not among the statuses find_active_team_run_for_lead looks for, so after
  // the commit it no longer blocks a new reservation by this lead.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection, "UPDATE team_runs SET status = 'completed', completed_at = ?1 WHERE id = ?2", now, run_id),
      "Complete aborted Team run failed: "));
  QZ_TRY_VOID(
      storage::with_context(insert_event(connection, event_id, run_id, now, "run_start_aborted", lead_session_id),
                            "Record Team start abort failed: "));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit Team start abort failed: "));
  return {};
}

}  // namespace team_start_detail

Result<void> reserve_team_start(storage::Database& database, const TeamStartReservation& reservation) {
  return database.with_connection(
      [&](storage::Connection& connection) { return team_start_detail::reserve_locked(connection, reservation); });
}

// Needs an earlier reserve_team_start with the same run id, and worker sessions already bound to
// that run, since registration checks the binding but does not create it.
Result<storage::TeamRunRow> register_reserved_team_run(storage::Database& database,
                                                       const TeamRegistration& registration) {
  return database.with_connection(
      [&](storage::Connection& connection) { return team_start_detail::register_locked(connection, registration); });
}

Result<void> claim_team_start_abort(storage::Database& database, std::string_view run_id, std::string_view event_id,
                                    std::int64_t now) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_start_detail::claim_abort_locked(connection, run_id, event_id, now);
  });
}

Result<void> delete_team_provisional_workers(storage::Database& database, std::string_view run_id,
                                             const std::vector<std::string>& worker_session_ids) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_start_detail::delete_workers_locked(connection, run_id, worker_session_ids);
  });
}

Result<void> rollback_team_start(storage::Database& database, std::string_view run_id, std::string_view lead_session_id,
                                 std::string_view event_id, std::int64_t now) {
  return database.with_connection([&](storage::Connection& connection) {
    return team_start_detail::rollback_locked(connection, run_id, lead_session_id, event_id, now);
  });
}

// Returns how many worker sessions it closed. Run rows and lead bindings are left untouched, so
// this is not a rollback: the reservation stays running. The workers end up closed, which is a
// state delete_workers_locked accepts.
Result<std::uint64_t> close_interrupted_team_start_workers(storage::Database& database, std::string_view closed_at) {
  // The Team runs a start reserved and never registered.
  constexpr std::string_view kInterruptedRuns =
      "SELECT r.id FROM team_runs r WHERE r.status = 'running' AND NOT EXISTS "
      "(SELECT 1 FROM team_events e WHERE e.run_id = r.id AND e.kind = 'run_registered')";
  constexpr std::string_view kLead = "Close interrupted Team start workers failed: ";
  return database.with_connection([&](storage::Connection& connection) -> Result<std::uint64_t> {
    // Nothing in the sessions table leads to a worker's run, so the update
    // reads every session ever stored. It runs on every start, before the
    // application is built, and almost every start has no interrupted
    // reservation at all: the runs (found by their status) are asked first,
    // and the sessions only read when there is one.
    QZ_TRY(
        bool any_interrupted,
        storage::with_context(storage::query_one_value(connection, fmt::format("SELECT EXISTS({})", kInterruptedRuns),
                                                       &storage::Row::flag32),
                              kLead));
    if (!any_interrupted) return std::uint64_t{0};
    // Sessions already closed or errored are skipped, so they keep their closed_at and are not
    // counted: with two open workers and one errored, the result is 2, and a second call gives 0.
    // The same run query is embedded in both statements so that they pick runs by one rule.
    QZ_TRY(
        std::int64_t closed,
        storage::with_context(storage::execute_sql_with_params(
                                  connection,
                                  fmt::format("UPDATE sessions SET status = 'closed', closed_at = ?1, was_open = 0 "
                                              "WHERE team_role = 'worker' AND status NOT IN ('closed', 'errored') AND "
                                              "team_run_id IN ({})",
                                              kInterruptedRuns),
                                  closed_at),
                              kLead));
    return static_cast<std::uint64_t>(closed);
  });
}

}  // namespace qz::team
