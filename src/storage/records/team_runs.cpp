/*
 * Stores team runs, finds the unfinished ones, and keeps the run and role columns that link a
 * session to its team. Run queries share one column list and one mapper, so a run has the same
 * shape whichever way it is found. Operations with two overloads keep their SQL in the Connection
 * one, and the Database one only supplies the connection. The session reads come in two steps: one
 * function reads the columns with a bare SqlError, and another adds the failure sentence and
 * reshapes the result into a pair.
 */
#include "storage/records/team_runs.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

// The indexes rest on the order of kTeamRunColumns, which the queries that use this mapper put in
// their SELECT. A column moved or added there has to be moved or added here too.
Result<TeamRunRow, SqlError> map_team_run_row(const Row& row) {
  TeamRunRow run;
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.lead_session_id, row.text(1));
  QZ_TRY(run.project_path, row.text(2));
  QZ_TRY(run.workspace_path, row.text(3));
  QZ_TRY(run.multiplier, row.int64(4));
  QZ_TRY(run.status, row.text(5));
  QZ_TRY(run.mode, row.text(6));
  QZ_TRY(run.config_json, row.text(7));
  QZ_TRY(run.created_at, row.int64(8));
  QZ_TRY(run.completed_at, row.optional_int64(9));
  return run;
}

// Leaves the SqlError without a sentence, so that a caller can lead it with its own.
Result<std::optional<TeamRunRow>, SqlError> read_team_run(Connection& connection, std::string_view run_id) {
  // Formatted once, on the first call: the text does not depend on the arguments, and the id is
  // bound each time.
  static const std::string sql = fmt::format("SELECT {} FROM team_runs WHERE id = ?1", kTeamRunColumns);
  return query_optional_row(connection, sql, map_team_run_row, run_id);
}

// The prefix is added to failures only. An unknown id is no failure and gives an empty optional.
Result<std::optional<TeamRunRow>> get_team_run(Connection& connection, std::string_view run_id) {
  return with_context(read_team_run(connection, run_id), "Get team_run failed: ");
}

Result<std::optional<TeamRunRow>> get_team_run(Database& database, std::string_view run_id) {
  return database.with_connection([&](Connection& connection) { return get_team_run(connection, run_id); });
}

namespace team_runs_detail {

// Used by both queries that look for open runs, so they cannot disagree about which ones count. A
// run that is 'quota_paused' or 'interrupted' is still listed and still found for its lead. A new
// status that leaves a run open has to be added here, or such runs drop out of both.
constexpr std::string_view kUnfinished = "status IN ('running', 'quota_paused', 'draining', 'interrupted')";

}  // namespace team_runs_detail

Result<void> insert_team_run(Database& database, const NewTeamRun& run) {
  // The run and its control row are written in one transaction, so that a failure at the second
  // insert does not leave a run stored alone.
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection), "Begin Team run insert failed: "));
    QZ_TRY_VOID(with_context(
        execute_sql_with_params(connection,
                                "INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, "
                                "status, mode, config_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                                run.id, run.lead_session_id, run.project_path, run.workspace_path, run.multiplier,
                                run.status, run.mode, run.config_json, run.created_at),
        "Insert team_run failed: "));
    // OR IGNORE keeps a control row that already exists for this run id, where a plain INSERT
    // would fail and take the new run with it. ?2 fills both times, so a fresh row starts with
    // updated_at equal to created_at.
    QZ_TRY_VOID(with_context(execute_sql_with_params(connection,
                                                     "INSERT OR IGNORE INTO team_run_control (run_id, created_at, "
                                                     "updated_at) VALUES (?1, ?2, ?2)",
                                                     run.id, run.created_at),
                             "Insert Team run control failed: "));
    // The earlier steps return on failure before they reach this point, so nothing is committed
    // unless both inserts went through.
    QZ_TRY_VOID(with_context(transaction.commit(), "Commit Team run insert failed: "));
    return {};
  });
}

Result<std::vector<TeamRunRow>> list_unfinished_team_runs(Database& database) {
  static const std::string sql = fmt::format("SELECT {} FROM team_runs WHERE {} ORDER BY created_at DESC",
                                             kTeamRunColumns, team_runs_detail::kUnfinished);
  constexpr ListSentences kSentences{"Prepare unfinished team_runs failed: ", "Query unfinished team_runs failed: ",
                                     "Row iterate failed: "};
  return database.with_connection(
      [&](Connection& connection) { return query_list(connection, sql, kSentences, map_team_run_row); });
}

Result<std::optional<TeamRunRow>> get_active_team_run_for_lead(Database& database, std::string_view lead_session_id) {
  // When a lead has several unfinished runs, the one created last is taken; when it has none, the
  // result is an empty optional.
  static const std::string sql =
      fmt::format("SELECT {} FROM team_runs WHERE lead_session_id = ?1 AND {} ORDER BY created_at DESC LIMIT 1",
                  kTeamRunColumns, team_runs_detail::kUnfinished);
  return database.with_connection([&](Connection& connection) {
    return with_context(query_optional_row(connection, sql, map_team_run_row, lead_session_id),
                        "Get active team_run for lead failed: ");
  });
}

Result<void> set_team_run_status(Connection& connection, std::string_view id, std::string_view status,
                                 std::optional<std::int64_t> completed_at) {
  // Without a completed_at the stored one stays: a run completed at 900 whose status is then set
  // with no time still has 900. This differs from the member update in team_members.cpp, which
  // clears closed_at when the new status is not a closing one.
  return run_write(connection, "Update team_run failed: ",
                   "UPDATE team_runs SET status = ?2, completed_at = COALESCE(?3, completed_at) "
                   "WHERE id = ?1",
                   id, status, completed_at);
}

Result<void> set_team_run_status(Database& database, std::string_view id, std::string_view status,
                                 std::optional<std::int64_t> completed_at) {
  return database.with_connection(
      [&](Connection& connection) { return set_team_run_status(connection, id, status, completed_at); });
}

Result<void> set_team_run_mode(Database& database, std::string_view id, std::string_view mode) {
  return run_write(database, "Update team_run mode failed: ", "UPDATE team_runs SET mode = ?2 WHERE id = ?1", id, mode);
}

Result<void> set_team_run_multiplier(Database& database, std::string_view id, std::int64_t multiplier,
                                     std::optional<std::string_view> config_json) {
  // A missing config_json keeps the stored document, so the multiplier can change alone. When one
  // is given, both columns change in the same statement, and no reader sees the new multiplier
  // beside the old document.
  return run_write(database, "Update Team run scale failed: ",
                   "UPDATE team_runs SET multiplier = ?2, config_json = COALESCE(?3, config_json) "
                   "WHERE id = ?1",
                   id, multiplier, config_json);
}

Result<void> set_team_run_config(Database& database, std::string_view id, std::string_view config_json) {
  return run_write(database, "Update team_run config failed: ", "UPDATE team_runs SET config_json = ?2 WHERE id = ?1",
                   id, config_json);
}

Result<void> set_session_team_role(Connection& connection, std::string_view session_id,
                                   std::optional<std::string_view> team_run_id,
                                   std::optional<std::string_view> team_role) {
  // Both columns are written each time, with no COALESCE to keep old values. Passing neither takes
  // the session out of its team; passing only one clears the other.
  return run_write(connection,
                   "Set session team failed: ", "UPDATE sessions SET team_run_id = ?2, team_role = ?3 WHERE id = ?1",
                   session_id, team_run_id, team_role);
}

Result<void> set_session_team_role(Database& database, std::string_view session_id,
                                   std::optional<std::string_view> team_run_id,
                                   std::optional<std::string_view> team_role) {
  return database.with_connection(
      [&](Connection& connection) { return set_session_team_role(connection, session_id, team_run_id, team_role); });
}

Result<std::optional<SessionTeamInfo>, SqlError> read_session_team_info(Connection& connection,
                                                                        std::string_view session_id) {
  // Every prompt reads it: cached.
  QZ_TRY(CachedStatement statement, connection.prepare_cached("SELECT team_run_id, team_role FROM sessions WHERE id = ?1"));
  // An empty optional means there is no such session. A session outside a team does give a value,
  // with both of its fields empty.
  return query_optional_row(
      *statement,
      [](const Row& row) -> Result<SessionTeamInfo, SqlError> {
        SessionTeamInfo info;
        QZ_TRY(info.team_run_id, row.optional_text(0));
        QZ_TRY(info.team_role, row.optional_text(1));
        return info;
      },
      session_id);
}

namespace {

using SessionTeamRole = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Takes a read that has already been made, so the plain read and the one with the activity mark
// share one failure sentence and one result shape.
Result<std::optional<SessionTeamRole>> session_team_role_of(Result<std::optional<SessionTeamInfo>, SqlError> read) {
  QZ_TRY(std::optional<SessionTeamInfo> info, with_context(std::move(read), "Get session team info failed: "));
  // The two kinds of absence stay apart: an empty outer optional is an unknown session, while a
  // pair of two empty optionals is a session that has no team.
  if (!info.has_value()) return std::optional<SessionTeamRole>{};
  return std::optional<SessionTeamRole>(SessionTeamRole{std::move(info->team_run_id), std::move(info->team_role)});
}

// The Team columns of the row, and its activity mark into `had_activity`
// (read on its own, so a Team column that fails to decode leaves it read).
Result<std::optional<SessionTeamInfo>, SqlError> read_team_info_and_activity(Connection& connection,
                                                                             std::string_view session_id,
                                                                             bool& had_activity) {
  // `IS 1` gives 0 or 1 even where had_activity is NULL, so the third result column is never NULL
  // itself.
  QZ_TRY(CachedStatement statement,
         connection.prepare_cached("SELECT team_run_id, team_role, had_activity IS 1 FROM sessions WHERE id = ?1"));
  QZ_TRY_VOID(statement->bind(1, session_id));
  QZ_TRY(bool has_row, statement->step());
  // `had_activity` is not touched when there is no row, or when an earlier step failed, so the
  // value the caller started with stands.
  if (!has_row) return std::optional<SessionTeamInfo>{};
  const Row row(*statement);
  // Has to stay ahead of the Team columns, since either of those reads can return early. A mark
  // that fails to decode counts as no activity and is not reported as an error.
  auto marked = row.boolean(2);
  had_activity = marked.has_value() && *marked;
  SessionTeamInfo info;
  QZ_TRY(info.team_run_id, row.optional_text(0));
  QZ_TRY(info.team_role, row.optional_text(1));
  return std::optional<SessionTeamInfo>(std::move(info));
}

}  // namespace

Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> get_session_team_role(
    Connection& connection, std::string_view session_id) {
  return session_team_role_of(read_session_team_info(connection, session_id));
}

// The answer is a plain struct and not a Result: a failed read is held in its team_role, and
// had_activity can be used beside it.
SessionTeamRoleAndActivity read_session_team_role_and_activity(Connection& connection, std::string_view session_id) {
  SessionTeamRoleAndActivity read;
  read.team_role = session_team_role_of(read_team_info_and_activity(connection, session_id, read.had_activity));
  return read;
}

Result<std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>> get_session_team_role(
    Database& database, std::string_view session_id) {
  using Pair = std::pair<std::optional<std::string>, std::optional<std::string>>;
  return database.with_connection([&](Connection& connection) -> Result<std::optional<Pair>> {
    return get_session_team_role(connection, session_id);
  });
}

Result<std::vector<std::pair<std::string, std::string>>> list_team_start_workers(Database& database,
                                                                                 std::string_view run_id) {
  constexpr ListSentences kSentences{"Prepare Team start workers failed: ", "Query Team start workers failed: ",
                                     "Iterate Team start workers failed: "};
  return database.with_connection([&](Connection& connection) {
    // Sessions of the run with a role other than 'worker' are left out. The order by id has no
    // meaning of its own but makes the list the same on each read.
    return query_list(connection,
                      "SELECT id, status FROM sessions WHERE team_run_id = ?1 AND team_role = 'worker' ORDER BY id",
                      kSentences,
                      [](const Row& row) -> Result<std::pair<std::string, std::string>, SqlError> {
                        QZ_TRY(std::string id, row.text(0));
                        QZ_TRY(std::string status, row.text(1));
                        return std::pair{std::move(id), std::move(status)};
                      },
                      run_id);
  });
}

}  // namespace qz::storage
