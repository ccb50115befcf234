/*
 * Turns a decoded span and its resource's attributes into one storage row. SpanMapper::map merges
 * the two attribute sets first and then looks up service, project, environment and HTTP status in
 * the merged map, trying keys in order of preference. The list of monitored projects is fetched on
 * first need and kept in the mapper, so spans mapped by the same instance share it.
 */
#include "monitor/telemetry/span_mapping.hpp"

#include <charconv>

#include "core/json/writer.hpp"
#include "monitor/path_text.hpp"
#include "core/unicode_case.hpp"

namespace qz::monitor::telemetry {

namespace {

// A signed decimal with an optional sign; anything else (200.0 included) is 0.
std::int64_t status_number(std::string_view text) {
  // from_chars accepts a leading minus but not a plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "200 OK" gives 0 and not 200. A number too large for 64
  // bits sets the error and gives 0 as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

std::string status_text(std::string_view code, std::int64_t http_status) {
  const std::string lowered = to_ascii_lower(code);
  // Errors are tested first, so a span marked "ok" with HTTP status 503 is stored as "error". A
  // 404 does not count as an error by itself: with the code "unset" it stays "unset".
  if (lowered == "2" || lowered.find("error") != std::string::npos || http_status > 499) return "error";
  if (lowered == "1" || lowered.find("ok") != std::string::npos) return "ok";
  return "unset";
}

}  // namespace

std::optional<std::string> first_attribute_text(const AttributeMap& attributes,
                                                std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const json::Value* value = attributes.find(key);
    if (value == nullptr) continue;
    if (const std::string* text = value->as_string()) return *text;
    if (value->is_number()) return json::to_string(*value);
    if (value->is_bool()) return std::string(*value->as_bool() ? "true" : "false");
  }
  return std::nullopt;
}

std::optional<std::string> find_project_for_service(const std::vector<std::string>& projects,
                                                    std::string_view service_name) {
  for (const std::string& project : projects) {
    // A path without a last component is compared as a whole.
    const std::string_view name = last_path_component(project).value_or(project);
    if (name == service_name) return project;
  }
  return std::nullopt;
}

std::string span_kind_name(std::uint64_t kind) {
  switch (kind) {
    case 2:
      return "server";
    case 3:
      return "client";
    case 4:
      return "producer";
    case 5:
      return "consumer";
    default:
      return "internal";
  }
}

const std::vector<std::string>& SpanMapper::monitored_projects() {
  // The optional tells "not asked yet" from "asked and got none", so an empty list is not fetched
  // again.
  if (!projects_) projects_ = filing_.monitored_projects ? filing_.monitored_projects() : std::vector<std::string>();
  return *projects_;
}

std::optional<monitor::TelemetrySpanRow> SpanMapper::map(DecodedSpan span, const AttributeMap& resource) {
  if (span.trace_id.empty() || span.span_id.empty()) return std::nullopt;
  // Works on a copy because the resource belongs to the caller. The span's attributes go in second
  // and so win over resource attributes with the same key.
  AttributeMap attributes = resource;
  for (auto& [key, value] : span.attributes) attributes.insert_or_assign(key, std::move(value));

  monitor::TelemetrySpanRow row;
  row.service_name = first_attribute_text(attributes, {"service.name"}).value_or("unknown-service");
  if (filing_.project_path) {
    row.project_path = *filing_.project_path;
  } else if (auto named = first_attribute_text(attributes, {"quillarbor.project.path", "project.path"})) {
    row.project_path = std::move(*named);
  } else {
    row.project_path = find_project_for_service(monitored_projects(), row.service_name)
                           .value_or("otel://" + row.service_name);
  }
  row.environment =
      first_attribute_text(attributes, {"deployment.environment.name", "deployment.environment", "quillarbor.environment"})
          .value_or("dev");
  const auto http_text =
      first_attribute_text(attributes, {"http.response.status_code", "http.status_code", "rpc.grpc.status_code"});
  row.http_status = http_text ? status_number(*http_text) : 0;
  row.status_code = status_text(span.status_code, row.http_status);
  // Moves the map away, so lookups in the attributes have to come before this line.
  row.attributes_json = json::to_string(json::Value(std::move(attributes)));
  row.started_at = static_cast<std::int64_t>(span.start_nanos / 1'000'000'000);
  row.finished_at = static_cast<std::int64_t>(span.end_nanos / 1'000'000'000);
  // Taken from the nanoseconds, not from the rounded seconds above: a span from 0.9 s to 1.1 s has
  // seconds 0 and 1 but lasts 200 ms. The subtraction is unsigned, so an end before the start
  // would wrap to a huge value; it gives 0 instead.
  row.duration_ms =
      span.end_nanos < span.start_nanos ? 0 : static_cast<std::int64_t>((span.end_nanos - span.start_nanos) / 1'000'000);
  row.trace_id = std::move(span.trace_id);
  row.span_id = std::move(span.span_id);
  row.parent_span_id = std::move(span.parent_span_id);
  row.operation_name = std::move(span.name);
  row.span_kind = std::move(span.kind);
  row.created_at = filing_.received_at;
  return row;
}

}  // namespace qz::monitor::telemetry
