#pragma once
// The start-up maintenance of the monitor tables: the retention purge of old
// runs, health rows and settled findings, the fail-over of scans the last
// run left 'running', and the telemetry span purge (which the maintenance
// task repeats). Times are Unix seconds.

#include <cstdint>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

inline constexpr std::int64_t kMonitorRetentionSeconds = 7'776'000;  // 90 days
inline constexpr std::int64_t kTelemetryRetentionSeconds = 604'800;  // 7 days

struct MonitorPurgeCounts {
  std::int64_t runs = 0;
  std::int64_t health_rows = 0;
  std::int64_t findings = 0;
};

// Three deletions in order, each its own statement, stopping at the first
// failure (the earlier ones stay): runs started and health rows checked
// before `cutoff`, and resolved or ignored findings last seen before it.
// "Purge monitor_runs: ", "Purge monitor_source_health: ", "Purge
// monitor_findings: " + error.
Result<MonitorPurgeCounts> purge_expired_monitor_data(storage::Database& database, std::int64_t cutoff);

// Every run still 'running' becomes 'error' with the interrupted text,
// finished at `now`; returns how many. Runs only at start-up, before any scan
// can start, so it never touches a live scan. "Fail interrupted
// monitor_runs: " + error.
Result<std::int64_t> fail_interrupted_monitor_runs(storage::Database& database, std::int64_t now);

// Deletes telemetry spans started before `cutoff`. "Purge telemetry spans: "
// + error.
Result<std::int64_t> purge_telemetry_spans(storage::Database& database, std::int64_t cutoff);

}  // namespace qz::monitor
