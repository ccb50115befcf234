#pragma once
// Monitor findings and read positions. A finding is the deduplicated record
// of one kind of error per project and fingerprint, with its occurrence
// count, severity (only ever raised) and triage status; a scan adds to it,
// the user moves its status along a fixed set of transitions, and a resolved
// finding reported again becomes 'regressed'. The scan records its findings
// and its sources' read positions in one batch: all of it or none. Times are
// Unix seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
class Database;
class Row;
}  // namespace qz::storage

namespace qz::monitor {

struct MonitorFindingRow {
  std::string id;
  std::string project_path;
  std::string source_id;
  std::string environment;
  std::string fingerprint;
  std::string severity;
  std::string title;
  std::string sample;
  std::int64_t occurrences = 0;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::string status;
  std::string diagnosis;
  std::string session_id;
  std::string fix_branch;
  std::int64_t regressed_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const MonitorFindingRow&, const MonitorFindingRow&) = default;
};

// One fingerprint's lines from one source in one scan.
struct MonitorEventInput {
  std::string project_path;
  std::string source_id;
  std::string environment;
  std::string fingerprint;
  std::string severity;
  std::string title;
  std::string sample;
  std::int64_t new_occurrences = 0;
  std::int64_t seen_at = 0;
};

using MonitorWatermarkRow = MonitorWatermark;

struct MonitorFindingFilter {
  std::optional<std::string> project_path{};
  std::optional<std::string> status{};
  std::optional<std::int64_t> since{};
  std::optional<std::int64_t> until{};
};

Result<MonitorFindingRow, storage::SqlError> map_monitor_finding_row(const storage::Row& row);

// On the caller's connection, inside its transaction: creates the finding or
// adds the event to it, and returns it as stored; `inserted` tells which.
Result<MonitorFindingRow> upsert_monitor_finding(storage::Connection& connection, const MonitorEventInput& event,
                                                 bool* inserted = nullptr);

// On the caller's connection, inside its transaction; the last writer wins.
Result<void> upsert_monitor_watermark(storage::Connection& connection, const MonitorWatermarkRow& watermark);

// Every finding upsert in order, then every watermark upsert, in one
// transaction: the first failure rolls the whole batch back. The findings in
// event order; `inserted`, when given, holds for each whether the batch
// created it (a stored finding with the same times is not new).
Result<std::vector<MonitorFindingRow>> record_monitor_scan_batch(storage::Database& database,
                                                                 const std::vector<MonitorEventInput>& events,
                                                                 const std::vector<MonitorWatermarkRow>& watermarks,
                                                                 std::vector<bool>* inserted = nullptr);

// Moves the finding along the transition table ('regressed' is the
// upsert's alone); absent optional texts keep the stored ones.
Result<MonitorFindingRow> update_monitor_finding_status(storage::Database& database, std::string_view id,
                                                        std::string_view status,
                                                        std::optional<std::string_view> diagnosis,
                                                        std::optional<std::string_view> session_id,
                                                        std::optional<std::string_view> fix_branch,
                                                        std::int64_t updated_at);

// Latest sighting first, no limit.
Result<std::vector<MonitorFindingRow>> list_monitor_findings(storage::Database& database,
                                                             const MonitorFindingFilter& filter);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::MonitorFindingRow> {
  using R = monitor::MonitorFindingRow;
  static constexpr std::string_view name = "MonitorFindingRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("sourceId", &R::source_id),
      field("environment", &R::environment), field("fingerprint", &R::fingerprint), field("severity", &R::severity),
      field("title", &R::title), field("sample", &R::sample), field("occurrences", &R::occurrences),
      field("firstSeen", &R::first_seen), field("lastSeen", &R::last_seen), field("status", &R::status),
      field("diagnosis", &R::diagnosis), field("sessionId", &R::session_id), field("fixBranch", &R::fix_branch),
      field("regressedCount", &R::regressed_count), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};
