/*
 * Writes batches of telemetry spans to the database and lists them back by time and, if asked, by
 * project. A batch passes from insert_telemetry_spans through insert_relaxed, which lowers the
 * synchronisation level, to insert_locked, which opens the transaction, runs one prepared
 * statement per span and commits. Listing picks one of two fixed statements and turns the rows
 * into spans with map_telemetry_span_row. The insert, the selects and the mapper share one column
 * order.
 */
#include "monitor/store/monitor_telemetry.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/relaxed_sync.hpp"
#include "storage/transaction.hpp"

namespace qz::monitor {

namespace monitor_telemetry_detail {

// Fifteen columns, in the order in which insert_locked binds them and map_telemetry_span_row reads
// them at indexes 0 to 14. Swapping two text columns in just one of these places would raise no
// error and would mix up the stored values.
constexpr std::string_view kSpanColumns =
    "trace_id, span_id, parent_span_id, project_path, service_name, operation_name, span_kind, environment, "
    "started_at, finished_at, duration_ms, status_code, http_status, attributes_json, created_at";

Result<std::int64_t> insert_locked(storage::Connection& connection, const std::vector<TelemetrySpanRow>& spans) {
  static const std::string insert = fmt::format(
      "INSERT OR REPLACE INTO monitor_telemetry_spans ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13, ?14, ?15)",
      kSpanColumns);
  // Opened before the first insert so that the batch stands or falls as one: an early return below
  // leaves without the commit, and the spans already inserted are not kept. An empty batch commits
  // nothing and gives 0.
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin telemetry batch: "));
  // One statement for the whole batch: preparing it again for every span
  // cost more than the insert itself.
  QZ_TRY(storage::CachedStatement statement,
         storage::with_context(connection.prepare_cached(insert), "Insert telemetry span: "));
  std::int64_t total = 0;
  for (const TelemetrySpanRow& s : spans) {
    if (is_blank(s.trace_id) || is_blank(s.span_id) || is_blank(s.project_path) || is_blank(s.service_name)) {
      return fail(AppError::database("Telemetry span requires trace_id, span_id, project_path and service_name"));
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this has
    // to come before the next span's values are bound.
    statement->reset();
    QZ_TRY(
        std::int64_t changed,
        storage::with_context(storage::execute_with_params(
                                  *statement, s.trace_id, s.span_id, s.parent_span_id, s.project_path, s.service_name,
                                  s.operation_name, s.span_kind, s.environment, s.started_at, s.finished_at,
                                  s.duration_ms, s.status_code, s.http_status, s.attributes_json, s.created_at),
                              "Insert telemetry span: "));
    // A replaced row counts as one change, because SQLite leaves the deletion done by REPLACE out
    // of the count. Three spans of which two share trace and span id give 3, though only two rows
    // remain.
    total += changed;
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit telemetry batch: "));
  return total;
}

// A batch of spans commits without waiting for the disk: in WAL mode the
// normal level keeps the file consistent through a crash, a power cut loses
// at most the last exports (which their exporters send on), and the next
// commit at full synchronisation makes them durable too. Waiting for the
// disk on every export would cap the receiver at a few hundred exports a
// second on an ordinary disk.
Result<std::int64_t> insert_relaxed(storage::Connection& connection, const std::vector<TelemetrySpanRow>& spans) {
  // The level is switched around the whole of insert_locked, outside its transaction, because
  // SQLite does not allow the synchronisation level to change while a transaction is open.
  return storage::with_relaxed_sync(connection, [&] { return insert_locked(connection, spans); });
}

}  // namespace monitor_telemetry_detail

// The indexes follow kSpanColumns, so the row must come from a select of exactly that list. The
// first unreadable column ends the mapping with its error.
Result<TelemetrySpanRow, storage::SqlError> map_telemetry_span_row(const storage::Row& row) {
  TelemetrySpanRow s;
  QZ_TRY(s.trace_id, row.text(0));
  QZ_TRY(s.span_id, row.text(1));
  QZ_TRY(s.parent_span_id, row.text(2));
  QZ_TRY(s.project_path, row.text(3));
  QZ_TRY(s.service_name, row.text(4));
  QZ_TRY(s.operation_name, row.text(5));
  QZ_TRY(s.span_kind, row.text(6));
  QZ_TRY(s.environment, row.text(7));
  QZ_TRY(s.started_at, row.int64(8));
  QZ_TRY(s.finished_at, row.int64(9));
  QZ_TRY(s.duration_ms, row.int64(10));
  QZ_TRY(s.status_code, row.text(11));
  QZ_TRY(s.http_status, row.int64(12));
  QZ_TRY(s.attributes_json, row.text(13));
  QZ_TRY(s.created_at, row.int64(14));
  return s;
}

Result<std::int64_t> insert_telemetry_spans(storage::Database& database, const std::vector<TelemetrySpanRow>& spans) {
  return database.with_connection(
      [&](storage::Connection& connection) { return monitor_telemetry_detail::insert_relaxed(connection, spans); });
}

Result<std::vector<TelemetrySpanRow>> list_telemetry_spans(storage::Database& database,
                                                           std::optional<std::string_view> project_path,
                                                           std::int64_t since, std::int64_t until,
                                                           std::uint32_t limit) {
  using monitor_telemetry_detail::kSpanColumns;
  // The project takes ?3 here, which moves the limit to ?4; in the statement for all projects the
  // limit is ?3. The arguments below are passed in the matching order.
  static const std::string for_project = fmt::format(
      "SELECT {} FROM monitor_telemetry_spans WHERE started_at >= ?1 AND started_at <= ?2 AND project_path = ?3 "
      "ORDER BY started_at DESC LIMIT ?4",
      kSpanColumns);
  static const std::string for_all = fmt::format(
      "SELECT {} FROM monitor_telemetry_spans WHERE started_at >= ?1 AND started_at <= ?2 "
      "ORDER BY started_at DESC LIMIT ?3",
      kSpanColumns);
  constexpr storage::ListSentences kSentences{"Prepare telemetry list: ", "Query telemetry: ", "Read telemetry row: "};
  // Widened to a signed 64-bit value, which holds every 32-bit limit without turning negative;
  // SQLite reads a negative LIMIT as no limit. A limit of 0 gives an empty list.
  const auto row_limit = static_cast<std::int64_t>(limit);
  return database.with_connection([&](storage::Connection& connection) {
    if (project_path.has_value()) {
      return storage::query_list(connection, for_project, kSentences, map_telemetry_span_row, since, until,
                                 *project_path, row_limit);
    }
    return storage::query_list(connection, for_all, kSentences, map_telemetry_span_row, since, until, row_limit);
  });
}

}  // namespace qz::monitor
