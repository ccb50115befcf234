#include "storage/records/session_writes.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {

namespace session_writes_detail {

// Not INSERT OR REPLACE: a replace deletes the old row first, and the
// foreign-key cascade would take the session's messages, changelog, digest,
// settings and terminal rows with it. The update leaves the row as a fresh
// insert would: the eight given columns, every other column at its default,
// with one exception. A Team lead reopened after a restart is re-inserted
// before its run is resumed; the run still names it as its lead, and without
// its binding every prompt to it would be refused as unowned. So the binding
// of a lead to a run that names it and has not completed is kept; any other
// binding (a worker's, a completed or aborted run's) is cleared.
constexpr std::string_view kInsertSession = R"sql(
INSERT INTO sessions (id, name, project_path, status, created_at, model, icon_index, agent_id)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
ON CONFLICT(id) DO UPDATE SET
  name = excluded.name, project_path = excluded.project_path, status = excluded.status,
  created_at = excluded.created_at, model = excluded.model, icon_index = excluded.icon_index,
  agent_id = excluded.agent_id,
  reasoning_effort = NULL, cli_session_id = NULL, closed_at = NULL, was_open = 0, goal_summary = NULL,
  goal_pinned = 0, last_finished_at = NULL, last_seen_at = NULL, is_pinned = 0, auto_continue = 0,
  worktree_path = NULL, branch = NULL, isolation = 'shared', base_tree_sha = NULL, had_activity = 0,
  (team_run_id, team_role) = (
    SELECT r.id, 'lead' FROM team_runs r
    WHERE sessions.team_role = 'lead' AND r.id = sessions.team_run_id AND r.lead_session_id = sessions.id
      AND r.status <> 'completed')
)sql";

Result<std::int64_t> delete_batch_locked(Connection& connection, const std::vector<std::string>& session_ids) {
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection), "Begin transaction failed: "));
  std::int64_t deleted = 0;
  for (const std::string& id : session_ids) {
    QZ_TRY(std::int64_t count, with_context(delete_session_cascade(connection, id), "Delete session failed: "));
    deleted += count;
  }
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit failed: "));
  return deleted;
}

}  // namespace session_writes_detail

Result<std::optional<StoredSessionRow>> insert_session_row(Database& database, const NewSessionRow& session) {
  return database.with_connection([&](Connection& connection) -> Result<std::optional<StoredSessionRow>> {
    QZ_TRY(auto replaced, with_context(read_stored_session_row(connection, session.id), "Insert session failed: "));
    QZ_TRY_VOID(
        with_context(execute_sql_with_params(connection, session_writes_detail::kInsertSession, session.id,
                                             session.name, session.project_path, session.status, session.created_at,
                                             session.model, session.icon_index, session.agent_id),
                     "Insert session failed: "));
    return replaced;
  });
}

Result<void> undo_session_row_insert(Database& database, std::string_view session_id,
                                     const std::optional<StoredSessionRow>& replaced) {
  if (!replaced) return delete_persisted_session_rows(database, session_id);
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(restore_stored_session_row(connection, *replaced), "Restore session failed: "));
    return {};
  });
}

Result<void> rename_session_row(Database& database, std::string_view session_id, std::string_view name) {
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(
        execute_sql_with_params(connection, "UPDATE sessions SET name = ?1 WHERE id = ?2", name, session_id),
        "Rename session failed: "));
    return {};
  });
}

Result<void> mark_session_row_seen(Database& database, std::string_view session_id, std::string_view seen_at) {
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(with_context(
        execute_sql_with_params(connection, "UPDATE sessions SET last_seen_at = ?1 WHERE id = ?2", seen_at, session_id),
        "Mark session seen failed: "));
    return {};
  });
}

Result<std::optional<std::string>> get_cli_session_id(Database& database, std::string_view session_id) {
  return database.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    QZ_TRY(auto row, with_context(query_optional_value(connection, "SELECT cli_session_id FROM sessions WHERE id = ?1",
                                                       &Row::optional_text, session_id),
                                  "Get cli_session_id failed: "));
    if (!row.has_value()) return std::optional<std::string>{};
    return std::move(*row);
  });
}

Result<std::int64_t, SqlError> delete_session_cascade(Connection& connection, std::string_view session_id) {
  QZ_TRY_VOID(execute_sql_with_params(connection, "DELETE FROM api_logs WHERE session_id = ?1", session_id));
  QZ_TRY_VOID(execute_sql_with_params(
      connection, "DELETE FROM handover_lineage WHERE source_session_id = ?1 OR target_session_id = ?1", session_id));
  return execute_sql_with_params(connection, "DELETE FROM sessions WHERE id = ?1", session_id);
}

Result<void> delete_persisted_session_rows(Database& database, std::string_view session_id) {
  // One transaction: deleted one statement at a time, a failure half-way
  // left the session without its API log and lineage rows but still listed.
  const std::vector<std::string> one{std::string(session_id)};
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY_VOID(session_writes_detail::delete_batch_locked(connection, one));
    return {};
  });
}

Result<std::int64_t> delete_persisted_session_batch(Database& database, const std::vector<std::string>& session_ids) {
  return database.with_connection(
      [&](Connection& connection) { return session_writes_detail::delete_batch_locked(connection, session_ids); });
}

}  // namespace qz::storage
