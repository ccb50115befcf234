/*
 * Wraps the duo store's queries for callers that want plain string errors. Each wrapper passes its
 * result through led_by, which puts a lead naming the failed operation before the database text,
 * and the writing ones add the current time in Unix milliseconds. Recovery differs: it combines a
 * query with one status update per run and tolerates failed updates. No state is held here beyond
 * the database passed in.
 */
#include "duo/duo_records.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "duo/duo_log.hpp"
#include "core/time/clock.hpp"

namespace qz::duo {

namespace {

// Converts a store Result into one with a string error: a failure becomes lead plus display text,
// and a success moves its value across unchanged.
template <class T>
Result<T, std::string> led_by(std::string_view lead, Result<T> result) {
  if (!result) return fail(std::string(lead) + result.error().display());
  // A void Result has no value to move, so this must be decided at compile time; the other branch
  // would not compile for void.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

// A new run is stored as "running", the state that recovery looks for after a restart.
Result<void, std::string> start_duo_run(storage::Database& database, const DuoRunStart& start) {
  const auto now = time::unix_millis();
  return led_by("Failed to start duo run: ",
                duo::insert_duo_run(database, start.id, start.primary_session_id, start.duo_session_id,
                                        start.project_path, "running", start.config_json, now));
}

// Status and outcome are passed on unchecked, so the caller is responsible for using words that
// the rest of the program knows.
Result<void, std::string> complete_duo_run(storage::Database& database, std::string_view id, std::string_view status,
                                           std::optional<std::string_view> outcome) {
  const auto now = time::unix_millis();
  return led_by("Failed to complete duo run: ", duo::update_duo_run_status(database, id, status, outcome, now));
}

// An unknown id is not an error: the call succeeds with an empty optional.
Result<std::optional<duo::DuoRunRow>, std::string> find_duo_run(storage::Database& database, std::string_view id) {
  return led_by("Failed to get duo run: ", duo::get_duo_run(database, id));
}

Result<std::vector<duo::DuoRunRow>, std::string> list_duo_runs(storage::Database& database,
                                                                   std::string_view project_path) {
  return led_by("Failed to list duo runs: ", duo::list_project_duo_runs(database, project_path));
}

// Meant for startup, before new runs begin: it pauses each run listed as running, and a run that
// is really active would be paused as well.
Result<std::vector<duo::DuoRunRow>, std::string> recover_interrupted_duo_runs(storage::Database& database) {
  // The empty lead leaves the database text as it is. A failure here ends recovery before any run
  // is changed.
  QZ_TRY(auto running, led_by("", duo::list_running_duo_runs(database)));
  for (const auto& run : running) {
    auto paused =
        duo::update_duo_run_status(database, run.id, "paused", kInterruptedByRestart, time::unix_millis());
    // One failed update is only logged, so the remaining runs still get their turn.
    if (!paused)
      QZ_LOG_WARN(kDuoLogTarget, "Could not pause interrupted duo run {}: {}", run.id, paused.error().display());
  }
  // These are the rows as read before the updates, so they don't show the new status, and a run
  // that could not be paused is among them too.
  return running;
}

// The timestamp is taken at the time of recording; the input's own data has no say in it.
Result<void, std::string> record_duo_event(storage::Database& database, const DuoEventInput& event) {
  const duo::DuoEventRow row{.id = event.id,
                                 .run_id = event.run_id,
                                 .ts = time::unix_millis(),
                                 .kind = event.kind,
                                 .actor = event.actor,
                                 .payload_json = event.payload_json,
                                 .diff_stats_json = event.diff_stats_json};
  return led_by("Failed to record duo event: ", duo::insert_duo_event(database, row));
}

Result<std::vector<duo::DuoEventRow>, std::string> list_duo_run_events(storage::Database& database,
                                                                           std::string_view run_id) {
  return led_by("Failed to list duo events: ", duo::list_duo_events(database, run_id));
}

// Stores the metrics and series as ready JSON text without parsing them here.
Result<void, std::string> record_duo_snapshot(storage::Database& database, const DuoSnapshotInput& snapshot) {
  const duo::DuoAnalystSnapshotRow row{.id = snapshot.id,
                                           .run_id = snapshot.run_id,
                                           .ts = time::unix_millis(),
                                           .narrative = snapshot.narrative,
                                           .metrics_json = snapshot.metrics_json,
                                           .series_json = snapshot.series_json};
  return led_by("Failed to record duo snapshot: ", duo::insert_duo_analyst_snapshot(database, row));
}

// A run without snapshots gives success with an empty optional, so callers must test both the
// Result and its value.
Result<std::optional<duo::DuoAnalystSnapshotRow>, std::string> latest_duo_snapshot(storage::Database& database,
                                                                                       std::string_view run_id) {
  return led_by("Failed to get latest duo snapshot: ", duo::get_latest_duo_analyst_snapshot(database, run_id));
}

}  // namespace qz::duo
