#pragma once
// The retention sweeps of the start-up: plain bulk statements on the main
// database, run on the start-up thread before any state object or task
// exists. Each statement is its own step; a failure fails only that step.
//
// These are the record-store operations the start-up calls; they live here
// until the session and monitor record stores take them over.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/result.hpp"
#include "lib/startup/startup_settings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::lib {

inline constexpr std::int64_t kMonitorRetentionSeconds = 7'776'000;  // 90 days
inline constexpr std::int64_t kTelemetryRetentionSeconds = 604'800;  // 7 days

// `time` as RFC 3339 in UTC with a numeric zero offset and as many fraction
// digits as it needs: "2024-05-01T13:45:12.500+00:00".
[[nodiscard]] std::string rfc3339_utc(std::chrono::system_clock::time_point time);

// Deletes the messages of sessions closed more than `days` days ago. A
// retention reaching back beyond the clock's range deletes nothing.
Result<std::int64_t> delete_expired_session_messages(storage::Database& db, std::uint32_t days);

// Marks sessions still 'connected' (and not left open) as closed at `now_rfc3339`.
Result<std::int64_t> close_orphaned_connected_sessions(storage::Database& db, const std::string& now_rfc3339);

struct MonitorPurgeCounts {
  std::int64_t runs = 0;
  std::int64_t health_rows = 0;
  std::int64_t findings = 0;
};

// Three statements in order, stopping at the first failure: monitor runs and
// source-health rows older than `cutoff`, and resolved or ignored findings
// last seen before it (Unix seconds).
Result<MonitorPurgeCounts> purge_expired_monitor_data(storage::Database& db, std::int64_t cutoff);

// Fails over the monitor runs still 'running', stamping them finished at `now`.
Result<std::int64_t> sweep_interrupted_monitor_runs(storage::Database& db, std::int64_t now);

// Deletes telemetry spans that started before `cutoff` (Unix seconds).
Result<std::int64_t> purge_monitor_telemetry(storage::Database& db, std::int64_t cutoff);

// Runs the sweeps in their start-up order and writes one "[startup] ..." line
// to `err` per non-zero count and per failure. The session-message sweep runs
// only when `settings` loaded, session logs are on and the retention is not 0.
void run_startup_sweeps(storage::Database& db, const Result<StartupSettings, std::string>& settings,
                        std::FILE* err);

}  // namespace qz::lib
