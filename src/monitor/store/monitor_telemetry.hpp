#pragma once
// Telemetry spans received from the user's running projects: one row per
// span, replaced whole when the same (trace, span) arrives again. An export
// is stored all or nothing; the purge is in monitor_maintenance. Times are
// Unix seconds, durations milliseconds.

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
}

namespace qz::monitor {

struct TelemetrySpanRow {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;
  std::string project_path;
  std::string service_name;
  std::string operation_name;
  std::string span_kind;
  std::string environment;
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::int64_t duration_ms = 0;
  std::string status_code;
  std::int64_t http_status = 0;
  std::string attributes_json;
  std::int64_t created_at = 0;
  friend bool operator==(const TelemetrySpanRow&, const TelemetrySpanRow&) = default;
};

Result<TelemetrySpanRow, storage::SqlError> map_telemetry_span_row(const storage::Row& row);

// One transaction; a span with a blank trace, span, project or service id
// rejects the whole batch. The sum of the changed-row counts. The commit does
// not wait for the disk (the next fully synchronised commit of the
// connection makes it durable): a power cut may lose the last batches, never
// the file's consistency.
Result<std::int64_t> insert_telemetry_spans(storage::Database& database, const std::vector<TelemetrySpanRow>& spans);

// Spans started within [since, until] (inclusive), latest first, at most `limit`.
Result<std::vector<TelemetrySpanRow>> list_telemetry_spans(storage::Database& database,
                                                           std::optional<std::string_view> project_path,
                                                           std::int64_t since, std::int64_t until,
                                                           std::uint32_t limit);

}  // namespace qz::monitor

template <>
struct qz::json::RecordTraits<qz::monitor::TelemetrySpanRow> {
  using R = monitor::TelemetrySpanRow;
  static constexpr std::string_view name = "TelemetrySpanRow";
  static constexpr auto fields = std::make_tuple(
      field("traceId", &R::trace_id), field("spanId", &R::span_id), field("parentSpanId", &R::parent_span_id),
      field("projectPath", &R::project_path), field("serviceName", &R::service_name),
      field("operationName", &R::operation_name), field("spanKind", &R::span_kind),
      field("environment", &R::environment), field("startedAt", &R::started_at), field("finishedAt", &R::finished_at),
      field("durationMs", &R::duration_ms), field("statusCode", &R::status_code), field("httpStatus", &R::http_status),
      field("attributesJson", &R::attributes_json), field("createdAt", &R::created_at));
};
