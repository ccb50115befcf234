/*
 * Answers small questions about a run, its control row, its events and its sessions, with one
 * statement per call and no writes. Where a row may be missing, absence comes back as an empty
 * optional; counts and EXISTS questions use the one-value helper instead. Columns are read by
 * position, so a SELECT list and its mapper must change together. Nothing here opens a
 * transaction, so a caller that needs two answers to agree must hold one around both calls.
 */
#include "team/store/team_run_readers.hpp"

#include "storage/query/query.hpp"

namespace qz::team {

namespace team_run_readers_detail {

// Shared by two queries with different meanings: lead and status in one, admission state and
// status in the other. The order in the SELECT decides which text comes first.
Result<std::pair<std::string, std::string>, storage::SqlError> read_text_pair(const storage::Row& row) {
  QZ_TRY(std::string first, row.text(0));
  QZ_TRY(std::string second, row.text(1));
  return std::pair<std::string, std::string>(std::move(first), std::move(second));
}

}  // namespace team_run_readers_detail

// Positions follow the SELECT list in read_team_run_control_row; a column inserted there shifts
// the indexes after it. Only the base head is read as optional, and the epoch and the generation
// must not be negative.
Result<TeamRunControl, storage::SqlError> map_team_run_control_row(const storage::Row& row) {
  TeamRunControl c;
  QZ_TRY(c.run_id, row.text(0));
  QZ_TRY(c.admission_state, row.text(1));
  QZ_TRY(c.cancellation_epoch, row.non_negative(2));
  QZ_TRY(c.active_turns_json, row.text(3));
  QZ_TRY(c.base_generation, row.non_negative(4));
  QZ_TRY(c.base_head, row.optional_text(5));
  QZ_TRY(c.base_dirty_paths_json, row.text(6));
  QZ_TRY(c.base_state, row.text(7));
  QZ_TRY(c.created_at, row.int64(8));
  QZ_TRY(c.updated_at, row.int64(9));
  return c;
}

TeamRead<std::string> read_team_run_status(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_value(connection, "SELECT status FROM team_runs WHERE id = ?1", &storage::Row::text,
                                       run_id);
}

// Active means running, quota_paused or draining, so a lead with only completed runs gives no row.
// LIMIT 1 has no ORDER BY: if several runs were active, which id comes back is not defined.
TeamRead<std::string> find_active_team_run_for_lead(storage::Connection& connection, std::string_view lead_session_id) {
  return storage::query_optional_value(connection,
                                       "SELECT id FROM team_runs WHERE lead_session_id = ?1 AND status IN ('running', "
                                       "'quota_paused', 'draining') LIMIT 1",
                                       &storage::Row::text, lead_session_id);
}

TeamRead<std::pair<std::string, std::string>> read_team_run_lead_and_status(storage::Connection& connection,
                                                                            std::string_view run_id) {
  return storage::query_optional_row(connection, "SELECT lead_session_id, status FROM team_runs WHERE id = ?1",
                                     team_run_readers_detail::read_text_pair, run_id);
}

// The end time stays empty while the column is NULL, which keeps a run without an end apart from
// one that ended at 0.
TeamRead<TeamRunEpoch> read_team_run_epoch(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_row(
      connection, "SELECT created_at, completed_at FROM team_runs WHERE id = ?1",
      [](const storage::Row& row) -> Result<TeamRunEpoch, storage::SqlError> {
        TeamRunEpoch epoch;
        QZ_TRY(epoch.created_at, row.int64(0));
        QZ_TRY(epoch.completed_at, row.optional_int64(1));
        return epoch;
      },
      run_id);
}

// A session outside any run still gives a value, with empty binding fields; only an unknown id
// gives no row. Callers must test both levels.
TeamRead<TeamWorkerSession> read_team_worker_session(storage::Connection& connection, std::string_view session_id) {
  return storage::query_optional_row(
      connection,
      "SELECT team_run_id, team_role, project_path, isolation, worktree_path, branch, status FROM sessions WHERE id = "
      "?1",
      [](const storage::Row& row) -> Result<TeamWorkerSession, storage::SqlError> {
        TeamWorkerSession s;
        QZ_TRY(s.team_run_id, row.optional_text(0));
        QZ_TRY(s.team_role, row.optional_text(1));
        QZ_TRY(s.project_path, row.text(2));
        QZ_TRY(s.isolation, row.text(3));
        QZ_TRY(s.worktree_path, row.optional_text(4));
        QZ_TRY(s.branch, row.optional_text(5));
        QZ_TRY(s.status, row.text(6));
        return s;
      },
      session_id);
}

// Reads the same four workspace columns that read_team_worker_session carries, so registration can
// compare a worker with its lead field by field.
TeamRead<SessionWorkspace> read_session_workspace(storage::Connection& connection, std::string_view session_id) {
  return storage::query_optional_row(
      connection, "SELECT project_path, isolation, worktree_path, branch FROM sessions WHERE id = ?1",
      [](const storage::Row& row) -> Result<SessionWorkspace, storage::SqlError> {
        SessionWorkspace w;
        QZ_TRY(w.project_path, row.text(0));
        QZ_TRY(w.isolation, row.text(1));
        QZ_TRY(w.worktree_path, row.optional_text(2));
        QZ_TRY(w.branch, row.optional_text(3));
        return w;
      },
      session_id);
}

// The role test leaves the lead out, and a run with no workers, or an unknown run id, counts 0.
Result<std::int64_t, storage::SqlError> count_team_worker_sessions(storage::Connection& connection,
                                                                   std::string_view run_id) {
  return storage::query_one_value(connection,
                                  "SELECT COUNT(*) FROM sessions WHERE team_run_id = ?1 AND team_role = 'worker'",
                                  &storage::Row::int64, run_id);
}

Result<bool, storage::SqlError> team_run_registered_exists(storage::Connection& connection, std::string_view run_id) {
  return storage::query_one_value(
      connection, "SELECT EXISTS(SELECT 1 FROM team_events WHERE run_id = ?1 AND kind = 'run_registered')",
      &storage::Row::boolean, run_id);
}

Result<bool, storage::SqlError> team_run_abort_claim_exists(storage::Connection& connection, std::string_view run_id) {
  return storage::query_one_value(
      connection, "SELECT EXISTS(SELECT 1 FROM team_events WHERE run_id = ?1 AND kind = 'run_abort_claimed')",
      &storage::Row::boolean, run_id);
}

// An event other than kRegistered takes the abort-claim text, so a new enumerator needs its own
// branch here. The mapper returns true without touching the row, because the row's presence is the
// whole answer.
Result<bool, storage::SqlError> team_event_row_present(storage::Connection& connection, std::string_view run_id,
                                                       TeamRunEvent event) {
  const std::string_view sql =
      event == TeamRunEvent::kRegistered
          ? "SELECT 1 FROM team_events WHERE run_id = ?1 AND kind = 'run_registered' LIMIT 1"
          : "SELECT 1 FROM team_events WHERE run_id = ?1 AND kind = 'run_abort_claimed' LIMIT 1";
  QZ_TRY(auto row,
         storage::query_optional_row(
             connection, sql, [](const storage::Row&) -> Result<bool, storage::SqlError> { return true; }, run_id));
  return row.has_value();
}

TeamRead<TeamRunControl> read_team_run_control_row(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_row(
      connection,
      "SELECT run_id, admission_state, cancellation_epoch, active_turns_json, base_generation, "
      "base_head, base_dirty_paths_json, base_state, created_at, updated_at FROM "
      "team_run_control WHERE run_id = ?1",
      map_team_run_control_row, run_id);
}

// The inner join needs both rows: a run without a control row, or a control row without its run,
// reads as no row, just like an unknown id.
TeamRead<std::pair<std::string, std::string>> read_team_admission_and_status(storage::Connection& connection,
                                                                             std::string_view run_id) {
  return storage::query_optional_row(
      connection,
      "SELECT c.admission_state, r.status FROM team_run_control c JOIN team_runs r ON r.id = "
      "c.run_id WHERE c.run_id = ?1",
      team_run_readers_detail::read_text_pair, run_id);
}

// Tests for the control row without mapping its columns, so a value the full mapper would refuse
// does not matter here.
Result<bool, storage::SqlError> team_run_control_exists(storage::Connection& connection, std::string_view run_id) {
  return storage::query_one_value(connection, "SELECT EXISTS(SELECT 1 FROM team_run_control WHERE run_id = ?1)",
                                  &storage::Row::boolean, run_id);
}

// An empty optional means there is no control row, which is different from a stored epoch of 0.
TeamRead<std::int64_t> read_team_cancellation_epoch(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_value(connection, "SELECT cancellation_epoch FROM team_run_control WHERE run_id = ?1",
                                       &storage::Row::int64, run_id);
}

TeamRead<std::uint64_t> read_team_base_generation(storage::Connection& connection, std::string_view run_id) {
  return storage::query_optional_value(connection, "SELECT base_generation FROM team_run_control WHERE run_id = ?1",
                                       &storage::Row::non_negative, run_id);
}

}  // namespace qz::team
