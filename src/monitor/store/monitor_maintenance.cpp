/*
 * Deletes monitor rows older than a caller's cutoff and closes runs left open by an earlier
 * session. Each function takes the connection once and sends its statements through one helper,
 * which returns the number of rows affected.
 */
#include "monitor/store/monitor_maintenance.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::monitor {

namespace monitor_maintenance_detail {

Result<std::int64_t> run_statement(storage::Connection& connection, std::string_view lead, std::string_view sql,
                                   std::int64_t argument) {
  return storage::with_context(storage::execute_sql_with_params(connection, sql, argument), lead);
}

}  // namespace monitor_maintenance_detail

// No transaction spans the three deletes: if the second fails, the runs already deleted stay
// deleted and no counts are returned. Comparisons are strict, so a row stamped exactly at the
// cutoff stays.
Result<MonitorPurgeCounts> purge_expired_monitor_data(storage::Database& database, std::int64_t cutoff) {
  using monitor_maintenance_detail::run_statement;
  return database.with_connection([&](storage::Connection& connection) -> Result<MonitorPurgeCounts> {
    MonitorPurgeCounts counts;
    QZ_TRY(counts.runs, run_statement(connection, "Purge monitor_runs: ",
                                      "DELETE FROM monitor_runs WHERE started_at < ?1", cutoff));
    QZ_TRY(counts.health_rows, run_statement(connection, "Purge monitor_source_health: ",
                                             "DELETE FROM monitor_source_health WHERE checked_at < ?1", cutoff));
    // Age alone is not enough here: findings in any other status are kept however old their last
    // sighting is.
    QZ_TRY(counts.findings,
           run_statement(connection, "Purge monitor_findings: ",
                         "DELETE FROM monitor_findings WHERE status IN ('resolved', 'ignored') AND last_seen < ?1",
                         cutoff));
    return counts;
  });
}

// Matches every 'running' row, whatever its age, so it must be called before a new scan records
// its own run.
Result<std::int64_t> fail_interrupted_monitor_runs(storage::Database& database, std::int64_t now) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return monitor_maintenance_detail::run_statement(
        connection, "Fail interrupted monitor_runs: ",
        "UPDATE monitor_runs SET status = 'error', error = 'interrupted \xE2\x80\x94 the app closed mid-scan', "
        "finished_at = ?1 WHERE status = 'running'",
        now);
  });
}

Result<std::int64_t> purge_telemetry_spans(storage::Database& database, std::int64_t cutoff) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return monitor_maintenance_detail::run_statement(
        connection, "Purge telemetry spans: ", "DELETE FROM monitor_telemetry_spans WHERE started_at < ?1", cutoff);
  });
}

}  // namespace qz::monitor
