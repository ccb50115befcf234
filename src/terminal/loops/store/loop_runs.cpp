/*
 * Stores and reads loop runs, and looks up the week of a project's last opening in the event log.
 * Full-row reads share one row mapper, and the upsert and delete share one write helper that
 * returns the changed-row count. The upsert needs that count to tell a refused update from a
 * successful one; the delete ignores it. SQL errors gain a fixed lead before they leave the store.
 */
#include "terminal/loops/store/loop_runs.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::terminal {

namespace loop_runs_detail {

// A run's creation time can never change: the update only happens when the
// stored created_at is the one sent, and no changed row means it differed.
constexpr std::string_view kUpsertLoopRun =
    "INSERT INTO loop_runs (id, project_path, session_id, status, data_json, created_at, updated_at) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7) ON CONFLICT(id) DO UPDATE SET project_path = excluded.project_path, session_id = "
    "excluded.session_id, status = excluded.status, data_json = excluded.data_json, updated_at = excluded.updated_at "
    "WHERE loop_runs.created_at = excluded.created_at";

constexpr storage::ListSentences kLoopListSentences{
    "Prepare list loop_runs failed: ", "Query list loop_runs failed: ", "Row iterate failed: "};

// Reads by position, so each SELECT that uses it must list the same seven columns in this order.
// No column may be NULL: the first failing read ends the mapping with its error.
Result<LoopRunRecord, storage::SqlError> map_loop_run(const storage::Row& row) {
  LoopRunRecord r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.project_path, row.text(1));
  QZ_TRY(r.session_id, row.text(2));
  QZ_TRY(r.status, row.text(3));
  QZ_TRY(r.data_json, row.text(4));
  QZ_TRY(r.created_at, row.int64(5));
  QZ_TRY(r.updated_at, row.int64(6));
  return r;
}

// Binds the arguments in order as ?1, ?2 and so on, and returns how many rows the statement
// changed. What a count of 0 means is left to the caller.
template <class... Args>
Result<std::int64_t> write(storage::Database& database, std::string_view lead, std::string_view sql,
                           const Args&... args) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(storage::execute_sql_with_params(connection, sql, args...), lead);
  });
}

constexpr std::string_view kGetLoopRun =
    "SELECT id, project_path, session_id, status, data_json, created_at, updated_at FROM loop_runs WHERE id = ?1";

}  // namespace loop_runs_detail

Result<std::optional<LoopRunRecord>> get_loop_run_row(storage::Database& database, std::string_view id) {
  namespace d = loop_runs_detail;
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<LoopRunRecord>> {
    // The inner lambda gathers failures of both the prepare and the read as a SqlError, so that
    // the one with_context below gives either the same lead.
    auto read = [&]() -> Result<std::optional<LoopRunRecord>, storage::SqlError> {
      QZ_TRY(storage::CachedStatement statement, connection.prepare_cached(d::kGetLoopRun));
      return storage::query_optional_row(*statement, d::map_loop_run, id);
    };
    return storage::with_context(read(), "Get loop_run failed: ");
  });
}

Result<std::vector<LoopRunRecord>> list_loop_run_rows(storage::Database& database,
                                                      std::optional<std::string_view> project_path) {
  namespace d = loop_runs_detail;
  return database.with_connection([&](storage::Connection& connection) {
    // Two separate statements, because an absent project means no filter at all. An empty path is
    // still a value and matches only rows whose project_path is empty.
    if (project_path.has_value()) {
      return storage::query_list(
          connection,
          "SELECT id, project_path, session_id, status, data_json, created_at, updated_at FROM loop_runs "
          "WHERE project_path = ?1 ORDER BY updated_at DESC",
          d::kLoopListSentences, d::map_loop_run, *project_path);
    }
    return storage::query_list(
        connection,
        "SELECT id, project_path, session_id, status, data_json, created_at, updated_at FROM loop_runs "
        "ORDER BY updated_at DESC",
        d::kLoopListSentences, d::map_loop_run);
  });
}

Result<void> delete_loop_run_row(storage::Database& database, std::string_view id) {
  // The count is dropped, which is why deleting an id that has no row still succeeds.
  QZ_TRY_VOID(loop_runs_detail::write(database, "Delete loop_run failed: ", "DELETE FROM loop_runs WHERE id = ?1", id));
  return {};
}

Result<void> upsert_loop_run_row(storage::Database& database, const LoopRunRecord& r) {
  // A new id inserts and an equal created_at updates; both change one row. If the stored
  // created_at is 1000 and the run brings 2000, the conflict clause's WHERE is false, SQLite
  // changes nothing and reports no error, and the count is 0.
  QZ_TRY(std::int64_t changed,
         loop_runs_detail::write(database, "Upsert loop_run failed: ", loop_runs_detail::kUpsertLoopRun, r.id,
                                 r.project_path, r.session_id, r.status, r.data_json, r.created_at, r.updated_at));
  // Without this check a refused update would look like a successful save.
  if (changed != 1) return fail(AppError::database("Update loop_run failed: created_at is immutable"));
  return {};
}

// Takes the open connection instead of the database, so it can run inside a caller's
// with_connection block.
Result<std::optional<std::string>, storage::SqlError> read_loop_week_row(storage::Connection& connection,
                                                                         std::string_view sql, std::string_view key) {
  return storage::query_optional_value(connection, sql, &storage::Row::text, key);
}

Result<std::optional<std::string>> latest_loop_week(storage::Database& database, std::string_view project_id_hash) {
  return database.with_connection([&](storage::Connection& connection) {
    // The newest opening alone decides: if its week is NULL the read fails and does not fall back
    // to an older row. The event text must equal the one loop_event_kind_text gives for
    // kProjectOpened, or no row is found.
    return storage::with_context(
        read_loop_week_row(connection,
                           "SELECT week FROM loop_events\nWHERE project_id_hash = ?1 AND event = "
                           "'project_opened'\nORDER BY recorded_at DESC\nLIMIT 1",
                           project_id_hash),
        "Latest loop week: ");
  });
}

}  // namespace qz::terminal
