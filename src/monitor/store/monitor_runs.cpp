/*
 * Stores monitor scan runs and source health rows in the database and reads the runs back. A run
 * goes in through insert_monitor_run and is later completed by finish_monitor_run under the same
 * id, so the insert has to come first. The SQL runs inside with_connection callbacks, and a fixed
 * sentence put before a database error tells which step failed. One column list serves the insert
 * and both selects of runs, and map_monitor_run_row reads the selected rows by position in that
 * same order.
 */
#include "monitor/store/monitor_runs.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "monitor/store/filtered_list.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::monitor {

namespace monitor_runs_detail {

// The order is a contract: insert_monitor_run binds its values in it and map_monitor_run_row reads
// indexes 0 to 12 from it. A new column has to be added in all three places, with one more
// placeholder in the insert. "trigger" is quoted because it is an SQL keyword.
constexpr std::string_view kRunColumns =
    "id, project_path, \"trigger\", status, started_at, finished_at, sources_total, sources_failed, events_scanned, "
    "findings_new, findings_updated, error, report";

// Works on the connection that list_monitor_runs holds through with_connection. An absent filter
// adds no condition, so with none given the whole table is listed. Both time bounds are inclusive:
// since 100 and until 200 keep runs started at 100 and at 200.
Result<std::vector<MonitorRunRow>> list_locked(storage::Connection& connection,
                                               std::optional<std::string_view> project_path,
                                               std::optional<std::int64_t> since, std::optional<std::int64_t> until,
                                               std::optional<std::uint32_t> limit) {
  FilteredSelect select(fmt::format("SELECT {} FROM monitor_runs", kRunColumns));
  if (project_path.has_value()) select.filter("project_path = ?", std::string(*project_path));
  if (since.has_value()) select.filter("started_at >= ?", *since);
  if (until.has_value()) select.filter("started_at <= ?", *until);
  // Comes after the filters, because SQL wants WHERE before ORDER BY, and before the limit, so
  // that a limit of 10 keeps the ten newest runs and not just any ten.
  select.append(" ORDER BY started_at DESC");
  // Written into the text only from the typed unsigned limit.
  if (limit.has_value()) select.append(fmt::format(" LIMIT {}", *limit));
  constexpr storage::ListSentences kSentences{"Prepare list runs: ", "Query monitor runs: ", "Row iterate: "};
  return select.list(connection, kSentences, map_monitor_run_row);
}

}  // namespace monitor_runs_detail

Result<MonitorRunRow, storage::SqlError> map_monitor_run_row(const storage::Row& row) {
  MonitorRunRow r;
  // QZ_TRY returns at the first column that cannot be read, so a half-filled row is not handed
  // out.
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.project_path, row.text(1));
  QZ_TRY(r.trigger, row.text(2));
  QZ_TRY(r.status, row.text(3));
  QZ_TRY(r.started_at, row.int64(4));
  // Read as an optional because a run that is still going has no finish time yet.
  QZ_TRY(r.finished_at, row.optional_int64(5));
  QZ_TRY(r.sources_total, row.int64(6));
  QZ_TRY(r.sources_failed, row.int64(7));
  QZ_TRY(r.events_scanned, row.int64(8));
  QZ_TRY(r.findings_new, row.int64(9));
  QZ_TRY(r.findings_updated, row.int64(10));
  QZ_TRY(r.error, row.text(11));
  QZ_TRY(r.report, row.text(12));
  return r;
}

Result<void> insert_monitor_run(storage::Database& database, const MonitorRunRow& run) {
  // Checked before the connection is taken, so a refused run does not reach the table.
  if (is_blank(run.id) || is_blank(run.project_path)) {
    return fail(AppError::database("Monitor run requires id and project_path"));
  }
  static const std::string sql = fmt::format(
      "INSERT INTO monitor_runs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      monitor_runs_detail::kRunColumns);
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, sql, run.id, run.project_path, run.trigger, run.status,
                                         run.started_at, run.finished_at, run.sources_total, run.sources_failed,
                                         run.events_scanned, run.findings_new, run.findings_updated, run.error,
                                         run.report),
        "Insert monitor_run: "));
    return {};
  });
}

// Overwrites the counts with the totals passed in and does not add to the stored ones, so the
// caller passes the figures of the whole scan.
Result<void> finish_monitor_run(storage::Database& database, std::string_view id, std::string_view status,
                                const MonitorRunCounts& counts, std::string_view error, std::string_view report,
                                std::int64_t finished_at) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(
                   connection,
                   "UPDATE monitor_runs SET status = ?1, sources_total = ?2, sources_failed = ?3, "
                   "events_scanned = ?4, findings_new = ?5, findings_updated = ?6, error = ?7, report = ?8, "
                   "finished_at = ?9 WHERE id = ?10",
                   status, counts.sources_total, counts.sources_failed, counts.events_scanned, counts.findings_new,
                   counts.findings_updated, error, report, finished_at, id),
               "Finalize monitor_run: "));
    // An UPDATE that matches no row is not an SQL error, so an unknown id shows only in the count.
    // SQLite counts matched rows even when their values stay the same, so finishing a run twice
    // succeeds and the later values stand.
    if (changed == 0) return fail(AppError::database(fmt::format("Monitor run '{}' not found", id)));
    return {};
  });
}

Result<void> insert_monitor_source_health(storage::Database& database, const MonitorSourceHealthRow& health) {
  // A blank run_id passes this check; only the row's own id and its source are required here.
  if (is_blank(health.id) || is_blank(health.source_id)) {
    return fail(AppError::database("Monitor source health requires id and source_id"));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(
        storage::with_context(storage::execute_sql_with_params(
                                  connection,
                                  "INSERT INTO monitor_source_health (id, run_id, source_id, checked_at, ok, message, "
                                  "events, latency_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                  health.id, health.run_id, health.source_id, health.checked_at, health.ok,
                                  health.message, health.events, health.latency_ms),
                              "Insert monitor_source_health: "));
    return {};
  });
}

Result<std::vector<MonitorRunRow>> list_monitor_runs(storage::Database& database,
                                                     std::optional<std::string_view> project_path,
                                                     std::optional<std::int64_t> since,
                                                     std::optional<std::int64_t> until,
                                                     std::optional<std::uint32_t> limit) {
  return database.with_connection([&](storage::Connection& connection) {
    return monitor_runs_detail::list_locked(connection, project_path, since, until, limit);
  });
}

Result<std::optional<MonitorRunRow>> find_monitor_run(storage::Database& database, std::string_view id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<MonitorRunRow>> {
    const std::string sql = fmt::format("SELECT {} FROM monitor_runs WHERE id = ?1", monitor_runs_detail::kRunColumns);
    // No matching row is a success with an empty optional; an error means that the query or the
    // reading of a column failed.
    return storage::with_context(storage::query_optional_row(connection, sql, map_monitor_run_row, id),
                                 "Query monitor_run: ");
  });
}

}  // namespace qz::monitor
