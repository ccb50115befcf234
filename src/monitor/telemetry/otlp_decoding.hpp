#pragma once
// The body of one trace export (OTLP/JSON or OTLP/protobuf) to the rows it is
// stored as, all or nothing: any error gives its message and no rows.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "monitor/store/monitor_telemetry.hpp"
#include "monitor/telemetry/span_mapping.hpp"

namespace qz::monitor::telemetry {

using SpanRows = std::vector<monitor::TelemetrySpanRow>;

// "invalid OTLP JSON: <reader's message>", "OTLP JSON is missing resourceSpans".
Result<SpanRows, std::string> parse_otlp_json(std::string_view body, SpanMapper& mapper);
// The wire errors of ProtobufReader, from any depth.
Result<SpanRows, std::string> parse_otlp_protobuf(std::string_view body, SpanMapper& mapper);

// OTLP/JSON attribute lists and values: an entry without a string key or
// without a value is skipped; a typed value is unwrapped as sent (an
// intValue "42" stays that string).
[[nodiscard]] AttributeMap collect_json_attributes(const json::Array& list);
[[nodiscard]] json::Value decode_any_value_json(const json::Value& value);

// An AnyValue message: only its first field counts; empty gives null. An
// array gives a plain array of its decoded elements and a key list its
// OTLP/JSON form, as the JSON path stores both; they nest at most 64 deep
// ("protobuf value nested too deeply").
Result<json::Value, std::string> decode_any_value_protobuf(std::string_view message);

}  // namespace qz::monitor::telemetry
