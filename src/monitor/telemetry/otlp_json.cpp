// OTLP/JSON: the export request as the JSON exporters send it.

#include <charconv>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "monitor/telemetry/otlp_decoding.hpp"

namespace qz::monitor::telemetry {

namespace {

// Gives null both for an absent member and for one that is not an array, so callers handle the two
// alike.
const json::Array* array_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_array() : nullptr;
}

// The fallback stands in for a missing or non-string member only; an empty string that was sent
// stays empty.
std::string text_member(const json::Value& span, std::string_view key, std::string_view otherwise) {
  const json::Value* member = span.find(key);
  if (member != nullptr) {
    if (const std::string* text = member->as_string()) return *text;
  }
  return std::string(otherwise);
}

// A string of decimal digits (an optional leading '+') or a non-negative
// integer; anything else is 0.
std::uint64_t nanos_member(const json::Value& span, std::string_view key) {
  const json::Value* member = span.find(key);
  if (member == nullptr) return 0;
  if (member->is_u64()) return member->unsigned_unchecked();
  const std::string* text = member->as_string();
  if (text == nullptr) return 0;
  std::string_view digits = *text;
  // std::from_chars takes no leading '+', so one is removed here. "+42" gives 42, while "++42"
  // fails the digit check below and gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text has to be used up: "42ns" stops at 'n' and gives 0. So does
  // 18446744073709551616, one more than 64 bits can hold.
  return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// The exporters send the kind as its enum number; stored by the protobuf
// name so that both encodings read the same.
std::string kind_member(const json::Value& span) {
  const json::Value* kind = span.find("kind");
  if (kind == nullptr) return "internal";
  if (const std::string* text = kind->as_string()) return *text;
  // Numbers 0 to 5 get their name; a higher one falls through and is kept as its JSON text, so 9
  // is stored as "9".
  if (kind->is_u64() && kind->unsigned_unchecked() <= 5) return span_kind_name(kind->unsigned_unchecked());
  return json::to_string(*kind);
}

// A numeric code becomes its decimal text, so 2 is stored as "2", the same form read_status gives
// it on the protobuf path.
std::string status_member(const json::Value& span) {
  const json::Value* status = span.find("status");
  if (status == nullptr) return "unset";
  const json::Value* code = status->find("code");
  if (code == nullptr) return "unset";
  if (const std::string* text = code->as_string()) return *text;
  return json::to_string(*code);
}

}  // namespace

json::Value decode_any_value_json(const json::Value& value) {
  if (!value.is_object()) return value;
  // The order of this list decides, not the order in the body: an object with both intValue and
  // stringValue yields the stringValue.
  for (const std::string_view key : {"stringValue", "boolValue", "intValue", "doubleValue", "bytesValue"}) {
    if (const json::Value* member = value.find(key)) return *member;
  }
  if (const json::Value* array = value.find("arrayValue")) {
    if (const json::Array* values = array_member(*array, "values")) {
      json::Array out;
      out.reserve(values->size());
      // Each element is unwrapped in turn, nested arrays included: the values
      // [{"intValue":"1"},{"stringValue":"a"}] become ["1","a"].
      for (const json::Value& element : *values) out.push_back(decode_any_value_json(element));
      return json::Value(std::move(out));
    }
  }
  // Objects with none of the members above, such as a kvlistValue, are kept with their wrapper;
  // kvlist_otlp_json builds the same shape for protobuf bodies.
  return value;
}

AttributeMap collect_json_attributes(const json::Array& list) {
  AttributeMap attributes;
  for (const json::Value& entry : list) {
    const json::Value* key = entry.find("key");
    const json::Value* value = entry.find("value");
    if (key == nullptr || !key->is_string() || value == nullptr) continue;
    // A repeated key keeps its last value, as read_key_value does for protobuf bodies.
    attributes.insert_or_assign(*key->as_string(), decode_any_value_json(*value));
  }
  return attributes;
}

Result<SpanRows, std::string> parse_otlp_json(std::string_view body, SpanMapper& mapper) {
  auto parsed = json::parse(body);
  if (!parsed) return fail("invalid OTLP JSON: " + parsed.error().display());
  const json::Array* resource_spans = array_member(*parsed, "resourceSpans");
  // Only an absent or non-array member is an error; an empty resourceSpans array succeeds with no
  // rows. Past this point nothing fails the export: parts of the wrong shape are skipped or get
  // their defaults.
  if (resource_spans == nullptr) return fail(std::string("OTLP JSON is missing resourceSpans"));
  SpanRows rows;
  for (const json::Value& entry : *resource_spans) {
    AttributeMap resource;
    if (const json::Value* described = entry.find("resource")) {
      if (const json::Array* list = array_member(*described, "attributes")) resource = collect_json_attributes(*list);
    }
    // The older member counts only where the newer one is absent: a null
    // scopeSpans is an empty list, not a reason to look further.
    const json::Value* scopes = entry.find("scopeSpans");
    if (scopes == nullptr) scopes = entry.find("instrumentationLibrarySpans");
    if (scopes == nullptr || !scopes->is_array()) continue;
    for (const json::Value& scope : *scopes->as_array()) {
      const json::Array* spans = array_member(scope, "spans");
      if (spans == nullptr) continue;
      for (const json::Value& span : *spans) {
        // Made anew for each span, so that no attribute or id carries over from the one before.
        DecodedSpan decoded;
        if (const json::Array* list = array_member(span, "attributes")) decoded.attributes = collect_json_attributes(*list);
        decoded.kind = kind_member(span);
        decoded.status_code = status_member(span);
        decoded.trace_id = text_member(span, "traceId", "");
        decoded.span_id = text_member(span, "spanId", "");
        decoded.parent_span_id = text_member(span, "parentSpanId", "");
        decoded.name = text_member(span, "name", "unnamed");
        decoded.start_nanos = nanos_member(span, "startTimeUnixNano");
        decoded.end_nanos = nanos_member(span, "endTimeUnixNano");
        // The mapper may return no row, and the span is then left out without an error. The
        // decoded span is moved in, but the resource is not, since the later spans of this entry
        // need it too.
        if (auto row = mapper.map(std::move(decoded), resource)) rows.push_back(std::move(*row));
      }
    }
  }
  return rows;
}

}  // namespace qz::monitor::telemetry
