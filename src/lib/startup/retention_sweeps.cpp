#include "lib/startup/retention_sweeps.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/sql_error.hpp"

namespace qz::lib {
namespace {

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Days since 1970-01-01 -> (year, month, day), proleptic Gregorian.
void sweep_civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// Seconds from 1970 of 0000-01-01T00:00:00Z and of 10000-01-01T00:00:00Z.
constexpr std::int64_t kYearZeroSeconds = -62'167'219'200;
constexpr std::int64_t kYear10000Seconds = 253'402'300'800;

std::string rfc3339_from_parts(std::int64_t seconds, std::int64_t nanos) {
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t second_of_day = seconds - days * 86400;
  std::int64_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  sweep_civil_from_days(days, year, month, day);
  std::string fraction;
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      fraction = fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      fraction = fmt::format(".{:06}", nanos / 1'000);
    } else {
      fraction = fmt::format(".{:09}", nanos);
    }
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", year, month, day, second_of_day / 3600,
                     second_of_day / 60 % 60, second_of_day % 60, fraction);
}

}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  auto nanos_total = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = nanos_total / 1'000'000'000;
  std::int64_t nanos = nanos_total % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    seconds -= 1;
  }
  return rfc3339_from_parts(seconds, nanos);
}

Result<std::int64_t> delete_expired_session_messages(storage::Database& db, std::uint32_t days) {
  auto now = std::chrono::system_clock::now();
  auto now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  std::int64_t now_seconds = now_nanos / 1'000'000'000;
  std::int64_t cutoff_seconds = now_seconds - static_cast<std::int64_t>(days) * 86'400;
  // Nothing can have closed before year 0; such a retention deletes nothing.
  if (cutoff_seconds < kYearZeroSeconds || cutoff_seconds >= kYear10000Seconds) return std::int64_t{0};
  std::string cutoff = rfc3339_from_parts(cutoff_seconds, now_nanos % 1'000'000'000);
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

  auto purged = purge_expired_monitor_data(db, unix_seconds_now() - kMonitorRetentionSeconds);
  if (!purged.has_value()) {
    fmt::print(err, "[startup] Failed to purge expired monitor data: {}\n", purged.error().display());
  } else if (purged->runs + purged->health_rows + purged->findings != 0) {
    fmt::print(err, "[startup] Monitor retention: purged {} run(s), {} health row(s), {} finding(s)\n", purged->runs,
               purged->health_rows, purged->findings);
  }

  auto failed_over = sweep_interrupted_monitor_runs(db, unix_seconds_now());
  if (!failed_over.has_value()) {
    fmt::print(err, "[startup] Failed to sweep interrupted monitor runs: {}\n", failed_over.error().display());
  } else if (*failed_over > 0) {
    fmt::print(err, "[startup] Monitor: failed over {} interrupted run(s)\n", *failed_over);
  }

  auto telemetry = purge_monitor_telemetry(db, unix_seconds_now() - kTelemetryRetentionSeconds);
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
