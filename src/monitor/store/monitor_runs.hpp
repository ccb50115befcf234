#pragma once
// Monitor scan runs and source health rows: a scan inserts its run as
// 'running', one health row per source it read, and finishes the run with
// its counts; the monitor view lists runs by project and time. Times are
// Unix seconds. The start-up sweeps of these tables are in
// monitor_maintenance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Database;
class Row;
}  // namespace qz::storage

namespace qz::monitor {

struct MonitorRunRow {
  std::string id{};
  std::string project_path{};
  std::string trigger{};
  std::string status{};  // running, ok, partial, error
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at{};
  std::int64_t sources_total = 0;
  std::int64_t sources_failed = 0;
  std::int64_t events_scanned = 0;
  std::int64_t findings_new = 0;
  std::int64_t findings_updated = 0;
  std::string error{};
  std::string report{};
  friend bool operator==(const MonitorRunRow&, const MonitorRunRow&) = default;
};

struct MonitorSourceHealthRow {
  std::string id{};
  std::string run_id{};  // "healthcheck" for the environment health checks
  std::string source_id{};
  std::int64_t checked_at = 0;
  bool ok = false;
  std::string message{};
  std::int64_t events = 0;
  std::int64_t latency_ms = 0;
};

struct MonitorRunCounts {
  std::int64_t sources_total = 0;
  std::int64_t sources_failed = 0;
  std::int64_t events_scanned = 0;
  std::int64_t findings_new = 0;
  std::int64_t findings_updated = 0;
};

Result<MonitorRunRow, storage::SqlError> map_monitor_run_row(const storage::Row& row);

// "Monitor run requires id and project_path"; "Insert monitor_run: " + error
// (an existing id included).
Result<void> insert_monitor_run(storage::Database& database, const MonitorRunRow& run);

// Whatever the current status; "Monitor run '<id>' not found" when no row.
Result<void> finish_monitor_run(storage::Database& database, std::string_view id, std::string_view status,
                                const MonitorRunCounts& counts, std::string_view error, std::string_view report,
                                std::int64_t finished_at);

// "Monitor source health requires id and source_id"; "Insert
// monitor_source_health: " + error.
Result<void> insert_monitor_source_health(storage::Database& database, const MonitorSourceHealthRow& health);

// Newest start first; the filters given are ANDed in a fixed order and the
// limit is written into the statement.
Result<std::vector<MonitorRunRow>> list_monitor_runs(storage::Database& database,
                                                     std::optional<std::string_view> project_path,
                                                     std::optional<std::int64_t> since,
                                                     std::optional<std::int64_t> until,
                                                     std::optional<std::uint32_t> limit);

// The run with this id, or nothing. "Query monitor_run: " + error.
Result<std::optional<MonitorRunRow>> find_monitor_run(storage::Database& database, std::string_view id);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::MonitorRunRow> {
  using R = monitor::MonitorRunRow;
  static constexpr std::string_view name = "MonitorRunRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("trigger", &R::trigger),
      field("status", &R::status), field("startedAt", &R::started_at), field("finishedAt", &R::finished_at),
      field("sourcesTotal", &R::sources_total), field("sourcesFailed", &R::sources_failed),
      field("eventsScanned", &R::events_scanned), field("findingsNew", &R::findings_new),
      field("findingsUpdated", &R::findings_updated), field("error", &R::error), field("report", &R::report));
};
