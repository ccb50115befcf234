#pragma once
// Duo coding records: one row per duo run, its event log and its analyst
// snapshots. Each method is one statement under the database lock; values
// are stored as the caller gives them. Times are Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/duo_recall_readers.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Database;
class Row;
}

namespace qz::duo {

struct DuoRunRow {
  std::string id;
  std::string primary_session_id;
  std::string duo_session_id;
  std::string project_path;
  std::string status;
  std::string config_json;
  std::optional<std::string> outcome;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
  friend bool operator==(const DuoRunRow&, const DuoRunRow&) = default;
};

struct DuoEventRow {
  std::string id;
  std::string run_id;
  std::int64_t ts = 0;
  std::string kind;
  std::string actor;
  std::string payload_json;
  std::optional<std::string> diff_stats_json;
  friend bool operator==(const DuoEventRow&, const DuoEventRow&) = default;
};

using DuoAnalystSnapshotRow = storage::DuoAnalystSnapshot;

Result<DuoRunRow, storage::SqlError> map_duo_run_row(const storage::Row& row);

// Starts (or restarts) the run: the seven given columns written, outcome and
// completion cleared. "Insert duo_run failed: " + error.
Result<void> insert_duo_run(storage::Database& database, std::string_view id, std::string_view primary_session_id,
                            std::string_view duo_session_id, std::string_view project_path, std::string_view status,
                            std::string_view config_json, std::int64_t created_at);
// "Get duo_run failed: " + error; absent for an unknown id.
Result<std::optional<DuoRunRow>> get_duo_run(storage::Database& database, std::string_view id);
// Newest first.
Result<std::vector<DuoRunRow>> list_project_duo_runs(storage::Database& database, std::string_view project_path);
Result<std::vector<DuoRunRow>> list_running_duo_runs(storage::Database& database);
// Absent outcome or time keeps the stored one. "Update duo_run failed: " + error.
Result<void> update_duo_run_status(storage::Database& database, std::string_view id, std::string_view status,
                                   std::optional<std::string_view> outcome, std::optional<std::int64_t> completed_at);
// "Insert duo_event failed: " + error (an unknown run fails on its foreign key).
Result<void> insert_duo_event(storage::Database& database, const DuoEventRow& event);
// Oldest first, then by id.
Result<std::vector<DuoEventRow>> list_duo_events(storage::Database& database, std::string_view run_id);
// "Insert duo_snapshot failed: " + error.
Result<void> insert_duo_analyst_snapshot(storage::Database& database, const DuoAnalystSnapshotRow& snapshot);
// "Latest duo_snapshot failed: " + error; absent when the run has none.
Result<std::optional<DuoAnalystSnapshotRow>> get_latest_duo_analyst_snapshot(storage::Database& database,
                                                                              std::string_view run_id);

}  // namespace qz::duo

template <>
struct qz::json::RecordTraits<qz::duo::DuoRunRow> {
  using R = duo::DuoRunRow;
  static constexpr std::string_view name = "DuoRunRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("primarySessionId", &R::primary_session_id),
      field("duoSessionId", &R::duo_session_id), field("projectPath", &R::project_path), field("status", &R::status),
      field("configJson", &R::config_json), field("outcome", &R::outcome), field("createdAt", &R::created_at),
      field("completedAt", &R::completed_at));
};

template <>
struct qz::json::RecordTraits<qz::duo::DuoEventRow> {
  using R = duo::DuoEventRow;
  static constexpr std::string_view name = "DuoEventRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("runId", &R::run_id), field("ts", &R::ts), field("kind", &R::kind),
                      field("actor", &R::actor), field("payloadJson", &R::payload_json),
                      field("diffStatsJson", &R::diff_stats_json));
};

template <>
struct qz::json::RecordTraits<qz::storage::DuoAnalystSnapshot> {
  using R = storage::DuoAnalystSnapshot;
  static constexpr std::string_view name = "DuoAnalystSnapshotRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("runId", &R::run_id), field("ts", &R::ts),
                      field("narrative", &R::narrative), field("metricsJson", &R::metrics_json),
                      field("seriesJson", &R::series_json));
};
