#include "lib/startup/retention_sweeps.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/time/time_text.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/sql_error.hpp"

namespace qz::lib {
namespace {

std::int64_t sweep_unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  return time::rfc3339(time, time::Fraction::kAuto, time::Offset::kNumericOffset);
}

Result<std::int64_t> delete_expired_session_messages(storage::Database& db, std::uint32_t days) {
  const auto now = std::chrono::system_clock::now();
  // A retention reaching back before the clock's range (about 1678) would
  // overflow; nothing can have closed that early, so nothing is deleted.
  const auto days_since_epoch = std::chrono::duration_cast<std::chrono::hours>(now.time_since_epoch()).count() / 24;
  const auto earliest_day =
      std::chrono::duration_cast<std::chrono::hours>(std::chrono::system_clock::time_point::min().time_since_epoch())
          .count() / 24 + 1;
  if (static_cast<std::int64_t>(days) >= days_since_epoch - earliest_day) return std::int64_t{0};
  const std::string cutoff = rfc3339_utc(now - std::chrono::hours(24) * static_cast<std::int64_t>(days));
  return db.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(
        connection.execute("DELETE FROM session_messages WHERE session_id IN "
                           "(SELECT id FROM sessions WHERE closed_at IS NOT NULL AND closed_at < ?1)",
                           cutoff),
        "Delete expired messages failed: ");
  });
}

Result<std::int64_t> close_orphaned_connected_sessions(storage::Database& db, const std::string& now_rfc3339) {
  return db.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(
        connection.execute("UPDATE sessions SET status = 'closed', closed_at = ?1 "
                           "WHERE status = 'connected' AND was_open = 0",
                           now_rfc3339),
        "close_orphaned_connected_sessions failed: ");
  });
}

Result<MonitorPurgeCounts> purge_expired_monitor_data(storage::Database& db, std::int64_t cutoff) {
  return db.with_connection([&](storage::Connection& connection) -> Result<MonitorPurgeCounts> {
    MonitorPurgeCounts counts;
    QZ_TRY(counts.runs, storage::with_context(connection.execute("DELETE FROM monitor_runs WHERE started_at < ?1", cutoff),
                                              "Purge monitor_runs: "));
    QZ_TRY(counts.health_rows,
           storage::with_context(connection.execute("DELETE FROM monitor_source_health WHERE checked_at < ?1", cutoff),
                                 "Purge monitor_source_health: "));
    QZ_TRY(counts.findings,
           storage::with_context(connection.execute("DELETE FROM monitor_findings WHERE status IN ('resolved', "
                                                    "'ignored') AND last_seen < ?1",
                                                    cutoff),
                                 "Purge monitor_findings: "));
    return counts;
  });
}

Result<std::int64_t> sweep_interrupted_monitor_runs(storage::Database& db, std::int64_t now) {
  return db.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(
        connection.execute("UPDATE monitor_runs SET status = 'error', "
                           "error = 'interrupted \xE2\x80\x94 the app closed mid-scan', finished_at = ?1 "
                           "WHERE status = 'running'",
                           now),
        "Fail interrupted monitor_runs: ");
  });
}

Result<std::int64_t> purge_monitor_telemetry(storage::Database& db, std::int64_t cutoff) {
  return db.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(
        connection.execute("DELETE FROM monitor_telemetry_spans WHERE started_at < ?1", cutoff),
        "Purge telemetry spans: ");
  });
}

void run_startup_sweeps(storage::Database& db, const Result<StartupSettings, std::string>& settings,
                        std::FILE* err) {
  if (settings.has_value() && settings->session_logs_enabled && settings->session_logs_retention_days != 0) {
    auto deleted = delete_expired_session_messages(db, settings->session_logs_retention_days);
    if (!deleted.has_value()) {
      fmt::print(err, "[startup] Failed to clean up expired session messages: {}\n", deleted.error().display());
    } else if (*deleted > 0) {
      fmt::print(err, "[startup] Cleaned up {} expired session message(s)\n", *deleted);
    }
  }

  auto purged = purge_expired_monitor_data(db, sweep_unix_seconds_now() - kMonitorRetentionSeconds);
  if (!purged.has_value()) {
    fmt::print(err, "[startup] Failed to purge expired monitor data: {}\n", purged.error().display());
  } else if (purged->runs + purged->health_rows + purged->findings != 0) {
    fmt::print(err, "[startup] Monitor retention: purged {} run(s), {} health row(s), {} finding(s)\n", purged->runs,
               purged->health_rows, purged->findings);
  }

  auto failed_over = sweep_interrupted_monitor_runs(db, sweep_unix_seconds_now());
  if (!failed_over.has_value()) {
    fmt::print(err, "[startup] Failed to sweep interrupted monitor runs: {}\n", failed_over.error().display());
  } else if (*failed_over > 0) {
    fmt::print(err, "[startup] Monitor: failed over {} interrupted run(s)\n", *failed_over);
  }

  auto telemetry = purge_monitor_telemetry(db, sweep_unix_seconds_now() - kTelemetryRetentionSeconds);
  if (!telemetry.has_value()) {
    fmt::print(err, "[startup] Failed to purge monitor telemetry: {}\n", telemetry.error().display());
  }

  auto closed = close_orphaned_connected_sessions(db, rfc3339_utc(std::chrono::system_clock::now()));
  if (!closed.has_value()) {
    fmt::print(err, "[startup] Failed to close orphaned connected sessions: {}\n", closed.error().display());
  } else if (*closed > 0) {
    fmt::print(err, "[startup] Closed {} orphaned 'connected' session(s)\n", *closed);
  }
  std::fflush(err);
}

}  // namespace qz::lib
