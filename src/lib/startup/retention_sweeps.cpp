/*
 * Tidies the database once per start: expired rows are deleted first or in between, and records
 * that an earlier process left open are closed. The steps share only the database and the output
 * stream. None returns early, so a failed step prints its error and the next still runs.
 */
#include "lib/startup/retention_sweeps.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/time/clock.hpp"
#include "core/time/time_text.hpp"
#include "git/store/git_operations.hpp"
#include "monitor/store/monitor_maintenance.hpp"
#include "sessions/store/session_cleanup.hpp"
#include "sessions/store/session_messages.hpp"
#include "storage/database.hpp"

namespace qz::lib {

void run_startup_sweeps(storage::Database& db, const Result<StartupSettings, std::string>& settings,
                        std::FILE* err) {
  // The load result is tested first because the settings may be read only when it holds a value. A
  // failed load therefore deletes no messages instead of falling back to some default retention.
  if (settings.has_value() && settings->session_logs_enabled && settings->session_logs_retention_days != 0) {
    auto deleted = sessions::delete_expired_session_messages(db, settings->session_logs_retention_days);
    if (!deleted.has_value()) {
      fmt::print(err, "[startup] Failed to clean up expired session messages: {}\n", deleted.error().display());
    } else if (*deleted > 0) {
      fmt::print(err, "[startup] Cleaned up {} expired session message(s)\n", *deleted);
    }
  }

  // The cutoff is a point in time, not an age: at second 1,000 a retention of 100 seconds would
  // give 900.
  auto purged = monitor::purge_expired_monitor_data(db, time::unix_seconds() - monitor::kMonitorRetentionSeconds);
  if (!purged.has_value()) {
    fmt::print(err, "[startup] Failed to purge expired monitor data: {}\n", purged.error().display());
  } else if (purged->runs + purged->health_rows + purged->findings != 0) {
    // The sum decides, so 0 runs, 3 health rows and 0 findings still print the line.
    fmt::print(err, "[startup] Monitor retention: purged {} run(s), {} health row(s), {} finding(s)\n", purged->runs,
               purged->health_rows, purged->findings);
  }

  // No task of this process exists yet, so a run still marked unfinished was left by an earlier
  // one. Called after monitoring begins, this could fail live runs.
  auto failed_over = monitor::fail_interrupted_monitor_runs(db, time::unix_seconds());
  if (!failed_over.has_value()) {
    fmt::print(err, "[startup] Failed to sweep interrupted monitor runs: {}\n", failed_over.error().display());
  } else if (*failed_over > 0) {
    fmt::print(err, "[startup] Monitor: failed over {} interrupted run(s)\n", *failed_over);
  }

  auto telemetry = monitor::purge_telemetry_spans(db, time::unix_seconds() - monitor::kTelemetryRetentionSeconds);
  if (!telemetry.has_value()) {
    fmt::print(err, "[startup] Failed to purge monitor telemetry: {}\n", telemetry.error().display());
  }

  // The session store takes the closing time as RFC 3339 text with a numeric offset, unlike the
  // unix seconds passed to the monitor calls.
  const std::string now = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
  auto closed = sessions::close_orphaned_connected_sessions(db, now);
  if (!closed.has_value()) {
    fmt::print(err, "[startup] Failed to close orphaned connected sessions: {}\n", closed.error().display());
  } else if (*closed > 0) {
    fmt::print(err, "[startup] Closed {} orphaned 'connected' session(s)\n", *closed);
  }

  auto interrupted = git::fail_interrupted_git_recoveries(db);
  if (!interrupted.has_value()) {
    fmt::print(err, "[startup] Failed to close interrupted Git recoveries: {}\n", interrupted.error().display());
  } else if (*interrupted > 0) {
    fmt::print(err, "[startup] Marked {} interrupted Git recovery(ies) failed\n", *interrupted);
  }
  std::fflush(err);
}

}  // namespace qz::lib
