/*
 * Stores and reads the three kinds of duo records with SQL whose values are bound as parameters.
 * Writes go through `run_write` with the text that leads their error; reads run inside
 * `with_connection`, where a mapper turns each row into a struct by column position. The order of
 * a SELECT's columns and the indices of its mapper therefore form one contract and have to change
 * together. Events and snapshots carry the id of their run, which must be stored before them.
 */
#include "duo/store/duo_runs.hpp"

#include <fmt/format.h>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"

namespace qz::duo {

namespace duo_runs_detail {

// The order is what `map_duo_run_row` counts on: `id` is column 0, `outcome` 6 and `completed_at`
// 8. The three run queries share this list, so a new column goes here and into the mapper; put at
// the end, it leaves the existing indices valid.
constexpr std::string_view kRunColumns =
    "id, primary_session_id, duo_session_id, project_path, status, config_json, outcome, created_at, completed_at";

// Expects the seven columns in the order `list_duo_events` selects them. The first column that
// cannot be read ends the mapping with its error, so no half-filled event is returned.
Result<DuoEventRow, storage::SqlError> map_duo_event_row(const storage::Row& row) {
  DuoEventRow e;
  QZ_TRY(e.id, row.text(0));
  QZ_TRY(e.run_id, row.text(1));
  QZ_TRY(e.ts, row.int64(2));
  QZ_TRY(e.kind, row.text(3));
  QZ_TRY(e.actor, row.text(4));
  QZ_TRY(e.payload_json, row.text(5));
  // The one column here that may be NULL; it comes back as an absent value, just as
  // `insert_duo_event` was given it.
  QZ_TRY(e.diff_stats_json, row.optional_text(6));
  return e;
}

}  // namespace duo_runs_detail

// Declared in the header, so a query elsewhere can use it too, provided it selects the same nine
// columns in the same order. A NULL is accepted for `outcome` and `completed_at`, which a run
// without an end does not have.
Result<DuoRunRow, storage::SqlError> map_duo_run_row(const storage::Row& row) {
  DuoRunRow r;
  QZ_TRY(r.id, row.text(0));
  QZ_TRY(r.primary_session_id, row.text(1));
  QZ_TRY(r.duo_session_id, row.text(2));
  QZ_TRY(r.project_path, row.text(3));
  QZ_TRY(r.status, row.text(4));
  QZ_TRY(r.config_json, row.text(5));
  QZ_TRY(r.outcome, row.optional_text(6));
  QZ_TRY(r.created_at, row.int64(7));
  QZ_TRY(r.completed_at, row.optional_int64(8));
  return r;
}

// Six text arguments stand in a row, so the compiler won't notice two of them swapped; they bind
// to ?1 through ?6 in the order given. The status is written as it comes, and
// `list_running_duo_runs` finds the run only if it is exactly `running`.
Result<void> insert_duo_run(storage::Database& database, std::string_view id, std::string_view primary_session_id,
                            std::string_view duo_session_id, std::string_view project_path, std::string_view status,
                            std::string_view config_json, std::int64_t created_at) {
  // A run started again under its id starts afresh: the replace deletes the
  // old row first, and its events and snapshots cascade with it.
  return storage::run_write(
      database, "Insert duo_run failed: ",
      "INSERT OR REPLACE INTO duo_runs (id, primary_session_id, duo_session_id, project_path, status, config_json, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      id, primary_session_id, duo_session_id, project_path, status, config_json, created_at);
}

Result<std::optional<DuoRunRow>> get_duo_run(storage::Database& database, std::string_view id) {
  // Formatted once, on the first call, and reused from then on; only the constant column list is
  // put in by formatting, while the id is bound.
  static const std::string sql = fmt::format("SELECT {} FROM duo_runs WHERE id = ?1", duo_runs_detail::kRunColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::query_optional_row(connection, sql, map_duo_run_row, id),
                                 "Get duo_run failed: ");
  });
}

Result<std::vector<DuoRunRow>> list_project_duo_runs(storage::Database& database, std::string_view project_path) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM duo_runs WHERE project_path = ?1 ORDER BY created_at DESC", duo_runs_detail::kRunColumns);
  // One lead per stage, so the error tells whether preparing, running or stepping through the rows
  // failed.
  constexpr storage::ListSentences kSentences{
      "Prepare list duo_runs failed: ", "Query list duo_runs failed: ", "Row iterate failed: "};
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, map_duo_run_row, project_path);
  });
}

Result<std::vector<DuoRunRow>> list_running_duo_runs(storage::Database& database) {
  // The status is matched as literal text, so a change to the word written for a live run has to
  // be made here as well.
  static const std::string sql = fmt::format(
      "SELECT {} FROM duo_runs WHERE status = 'running' ORDER BY created_at DESC", duo_runs_detail::kRunColumns);
  constexpr storage::ListSentences kSentences{
      "Prepare list running duo_runs failed: ", "Query running duo_runs failed: ", "Row iterate failed: "};
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, sql, kSentences, map_duo_run_row);
  });
}

Result<void> update_duo_run_status(storage::Database& database, std::string_view id, std::string_view status,
                                   std::optional<std::string_view> outcome, std::optional<std::int64_t> completed_at) {
  // COALESCE takes its first value that is not NULL, and an absent argument binds as NULL. With
  // outcome `done` and time 900 stored, a call giving only the status `paused` leaves `done` and
  // 900 in place. So this statement can't clear either column; inserting the run again does.
  return storage::run_write(database, "Update duo_run failed: ",
                            "UPDATE duo_runs SET status = ?2, outcome = COALESCE(?3, outcome), "
                            "completed_at = COALESCE(?4, completed_at) WHERE id = ?1",
                            id, status, outcome, completed_at);
}

// A second event with the same id takes the place of the first instead of failing, so ids must
// differ between events that should both be kept.
Result<void> insert_duo_event(storage::Database& database, const DuoEventRow& e) {
  return storage::run_write(database, "Insert duo_event failed: ",
                            "INSERT OR REPLACE INTO duo_events (id, run_id, ts, kind, actor, payload_json, "
                            "diff_stats_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            e.id, e.run_id, e.ts, e.kind, e.actor, e.payload_json, e.diff_stats_json);
}

// The id settles the order of events from the same millisecond, so repeated reads agree: events
// (5, b), (5, a) and (4, z) come back as z, a, b.
Result<std::vector<DuoEventRow>> list_duo_events(storage::Database& database, std::string_view run_id) {
  constexpr storage::ListSentences kSentences{
      "Prepare list duo_events failed: ", "Query list duo_events failed: ", "Row iterate failed: "};
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection,
                               "SELECT id, run_id, ts, kind, actor, payload_json, diff_stats_json FROM duo_events "
                               "WHERE run_id = ?1 ORDER BY ts ASC, id ASC",
                               kSentences, duo_runs_detail::map_duo_event_row, run_id);
  });
}

// The time is the caller's, taken from the row and not set here. As with events, a repeated id
// replaces the earlier snapshot.
Result<void> insert_duo_analyst_snapshot(storage::Database& database, const DuoAnalystSnapshotRow& s) {
  return storage::run_write(database, "Insert duo_snapshot failed: ",
                            "INSERT OR REPLACE INTO duo_analyst_snapshots (id, run_id, ts, narrative, "
                            "metrics_json, series_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            s.id, s.run_id, s.ts, s.narrative, s.metrics_json, s.series_json);
}

Result<std::optional<DuoAnalystSnapshotRow>> get_latest_duo_analyst_snapshot(storage::Database& database,
                                                                             std::string_view run_id) {
  return database.with_connection([&](storage::Connection& connection) {
    // The query and its mapping live with the shared reader, which works on a connection already
    // held, so the lock is taken here. A change to the snapshot columns concerns that reader and
    // the insert above.
    return storage::with_context(storage::read_latest_duo_analyst_snapshot(connection, run_id),
                                 "Latest duo_snapshot failed: ");
  });
}

}  // namespace qz::duo
