#pragma once
// One decoded OTLP span to the row it is stored as: the project it is filed
// under, its service, environment, status and HTTP status, and its resource
// and span attributes as one JSON object.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "monitor/store/monitor_telemetry.hpp"

namespace qz::monitor::telemetry {

// Keys in the order of their first insertion; a repeated key replaces its
// value in place.
using AttributeMap = json::Object;

struct DecodedSpan {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;
  std::string name = "unnamed";
  std::string kind = "internal";
  std::uint64_t start_nanos = 0;
  std::uint64_t end_nanos = 0;
  std::string status_code = "unset";
  AttributeMap attributes;
};

// Where the spans of one export request are filed.
struct SpanFiling {
  // The project of the sender's token: every span of the request goes there,
  // whatever its attributes name.
  std::optional<std::string> project_path;
  // The project paths of the monitor configurations, in path order; asked
  // at most once per request, and only when a span names no project. A
  // failed read gives none.
  std::function<std::vector<std::string>()> monitored_projects;
  // Unix seconds, the created_at of every row.
  std::int64_t received_at = 0;
};

class SpanMapper {
 public:
  explicit SpanMapper(SpanFiling filing) : filing_(std::move(filing)) {}
  // None when the span has no trace or span id (dropped without a word).
  [[nodiscard]] std::optional<monitor::TelemetrySpanRow> map(DecodedSpan span, const AttributeMap& resource);

 private:
  const std::vector<std::string>& monitored_projects();

  SpanFiling filing_;
  std::optional<std::vector<std::string>> projects_;
};

// The first key present with a string (as is), number (its JSON text) or
// boolean ("true"/"false"); null, arrays and objects are passed over.
[[nodiscard]] std::optional<std::string> first_attribute_text(const AttributeMap& attributes,
                                                              std::initializer_list<std::string_view> keys);

// The first project whose folder name equals the service name exactly.
[[nodiscard]] std::optional<std::string> find_project_for_service(const std::vector<std::string>& projects,
                                                                  std::string_view service_name);

// The protobuf span kind names: 2 "server", 3 "client", 4 "producer",
// 5 "consumer", anything else "internal".
[[nodiscard]] std::string span_kind_name(std::uint64_t kind);

}  // namespace qz::monitor::telemetry
