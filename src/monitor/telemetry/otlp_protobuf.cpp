// OTLP/protobuf: the export request in the field numbers of the OTLP trace
// protocol. Fields of other numbers or wire kinds are skipped unread.

#include <bit>
#include <cmath>
#include <iterator>
#include <optional>
#include <utility>

#include "core/base64.hpp"
#include "monitor/telemetry/otlp_decoding.hpp"
#include "monitor/telemetry/protobuf_wire.hpp"
#include "monitor/utf8_text.hpp"

namespace qz::monitor::telemetry {

namespace {

using FieldResult = Result<std::optional<ProtobufField>, std::string>;

bool is_bytes(const ProtobufField& field, std::uint32_t number) {
  return field.number == number && field.kind == WireKind::kBytes;
}

// Calls `visit` for every field of `message`; stops at the first error.
template <class Visit>
Result<void, std::string> for_each_field(std::string_view message, Visit&& visit) {
  ProtobufReader reader(message);
  while (true) {
    QZ_TRY(auto field, reader.next());
    if (!field) return {};
    QZ_TRY_VOID(visit(*field));
  }
}

// How deep array and key-list values may nest. The JSON reader bounds the
// JSON path the same way; without a bound a body of nested arrays would
// recurse once for every few of its ten million bytes.
constexpr int kMaxValueDepth = 64;

Result<json::Value, std::string> decode_any_value(std::string_view message, int depth);
Result<json::Value, std::string> any_value_otlp_json(std::string_view message, int depth);

Result<void, std::string> check_depth(int depth) {
  if (depth > kMaxValueDepth) return fail(std::string("protobuf value nested too deeply"));
  return {};
}

// The elements of an ArrayValue, each through `element`.
template <class Element>
Result<json::Value, std::string> array_values(std::string_view message, int depth, Element&& element) {
  json::Array values;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (!is_bytes(field, 1)) return {};
    QZ_TRY(json::Value value, element(field.bytes, depth + 1));
    values.push_back(std::move(value));
    return {};
  }));
  return json::Value(std::move(values));
}

// A KeyValueList as the JSON exporters send it and the JSON path keeps it:
// {"kvlistValue":{"values":[{"key":..,"value":<AnyValue in OTLP/JSON>}]}}.
// An entry without a key is skipped, as at the top; one without a value
// has no "value".
Result<json::Value, std::string> kvlist_otlp_json(std::string_view message, int depth) {
  json::Array entries;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& pair) -> Result<void, std::string> {
    if (!is_bytes(pair, 1)) return {};
    std::optional<std::string> key;
    std::optional<json::Value> value;
    QZ_TRY_VOID(for_each_field(pair.bytes, [&](const ProtobufField& field) -> Result<void, std::string> {
      if (is_bytes(field, 1)) {
        key = to_valid_utf8(field.bytes);
      } else if (is_bytes(field, 2)) {
        QZ_TRY(value, any_value_otlp_json(field.bytes, depth + 1));
      }
      return {};
    }));
    if (!key) return {};
    json::Object entry{{"key", std::move(*key)}};
    if (value) entry.insert_or_assign("value", std::move(*value));
    entries.push_back(json::Value(std::move(entry)));
    return {};
  }));
  return json::Value(json::Object{{"kvlistValue", json::Object{{"values", std::move(entries)}}}});
}

// The OTLP/JSON member of an AnyValue whose first field is `field`; none for
// a field of no known number and kind.
std::optional<std::string_view> any_value_member(const ProtobufField& field) {
  static constexpr std::pair<WireKind, std::string_view> kMembers[] = {
      {WireKind::kBytes, "stringValue"},  {WireKind::kVarint, "boolValue"},   {WireKind::kVarint, "intValue"},
      {WireKind::kFixed64, "doubleValue"}, {WireKind::kBytes, "arrayValue"},  {WireKind::kBytes, "kvlistValue"},
      {WireKind::kBytes, "bytesValue"},
  };
  if (field.number < 1 || field.number > std::size(kMembers)) return std::nullopt;
  const auto& [kind, member] = kMembers[field.number - 1];
  if (field.kind != kind) return std::nullopt;
  return member;
}

// An AnyValue in its OTLP/JSON form, for the inside of a key list: integers
// as decimal text, bytes as Base64, a value of no known kind as {}.
Result<json::Value, std::string> any_value_otlp_json(std::string_view message, int depth) {
  QZ_TRY_VOID(check_depth(depth));
  ProtobufReader reader(message);
  QZ_TRY(auto first, reader.next());
  const auto member = first ? any_value_member(*first) : std::nullopt;
  if (!member) return json::Value(json::Object{});
  json::Value value;
  switch (first->number) {
    case 5: {
      QZ_TRY(json::Value values, array_values(first->bytes, depth, any_value_otlp_json));
      value = json::Object{{"values", std::move(values)}};
      break;
    }
    case 6:
      return kvlist_otlp_json(first->bytes, depth);
    case 7:
      value = base64_encode(first->bytes);
      break;
    default:
      QZ_TRY(value, decode_any_value(message, depth));
      break;
  }
  return json::Value(json::Object{{std::string(*member), std::move(value)}});
}

Result<json::Value, std::string> decode_any_value(std::string_view message, int depth) {
  QZ_TRY_VOID(check_depth(depth));
  ProtobufReader reader(message);
  QZ_TRY(auto first, reader.next());
  if (!first) return json::Value();
  const ProtobufField& field = *first;
  if (field.kind == WireKind::kFixed32) return json::Value(static_cast<std::uint64_t>(field.value));
  switch (field.number) {
    case 1:
      if (field.kind == WireKind::kBytes) return json::Value(to_valid_utf8(field.bytes));
      break;
    case 2:
      if (field.kind == WireKind::kVarint) return json::Value(field.value != 0);
      break;
    case 3:
      if (field.kind == WireKind::kVarint) return json::Value(std::to_string(static_cast<std::int64_t>(field.value)));
      break;
    case 4:
      if (field.kind == WireKind::kFixed64) {
        const double number = std::bit_cast<double>(field.value);
        return std::isfinite(number) ? json::Value(number) : json::Value();
      }
      break;
    // An array reads as the JSON path reads arrayValue: a plain array of its
    // decoded elements; a key list as the JSON path keeps kvlistValue.
    case 5:
      if (field.kind == WireKind::kBytes) return array_values(field.bytes, depth, decode_any_value);
      break;
    case 6:
      if (field.kind == WireKind::kBytes) return kvlist_otlp_json(field.bytes, depth);
      break;
    case 7:
      if (field.kind == WireKind::kBytes) return json::Value(hex_encode(field.bytes));
      break;
    default:
      break;
  }
  return json::Value();
}

Result<void, std::string> read_key_value(std::string_view message, AttributeMap& attributes) {
  std::optional<std::string> key;
  json::Value value;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (is_bytes(field, 1)) {
      key = to_valid_utf8(field.bytes);
    } else if (is_bytes(field, 2)) {
      QZ_TRY(value, decode_any_value_protobuf(field.bytes));
    }
    return {};
  }));
  if (key) attributes.insert_or_assign(std::move(*key), std::move(value));
  return {};
}

Result<void, std::string> read_status(std::string_view message, DecodedSpan& span) {
  return for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (field.number == 3 && field.kind == WireKind::kVarint) span.status_code = std::to_string(field.value);
    return {};
  });
}

Result<DecodedSpan, std::string> read_span(std::string_view message) {
  DecodedSpan span;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    switch (field.number) {
      case 1:
        if (field.kind == WireKind::kBytes) span.trace_id = hex_encode(field.bytes);
        break;
      case 2:
        if (field.kind == WireKind::kBytes) span.span_id = hex_encode(field.bytes);
        break;
      case 4:
        if (field.kind == WireKind::kBytes) span.parent_span_id = hex_encode(field.bytes);
        break;
      case 5:
        if (field.kind == WireKind::kBytes) span.name = to_valid_utf8(field.bytes);
        break;
      case 6:
        if (field.kind == WireKind::kVarint) span.kind = span_kind_name(field.value);
        break;
      case 7:
        if (field.kind == WireKind::kFixed64) span.start_nanos = field.value;
        break;
      case 8:
        if (field.kind == WireKind::kFixed64) span.end_nanos = field.value;
        break;
      case 9:
        if (field.kind == WireKind::kBytes) return read_key_value(field.bytes, span.attributes);
        break;
      case 15:
        if (field.kind == WireKind::kBytes) return read_status(field.bytes, span);
        break;
      default:
        break;
    }
    return {};
  }));
  return span;
}

Result<AttributeMap, std::string> read_resource(std::string_view message) {
  AttributeMap attributes;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (is_bytes(field, 1)) return read_key_value(field.bytes, attributes);
    return {};
  }));
  return attributes;
}

Result<void, std::string> read_scope_spans(std::string_view message, const AttributeMap& resource, SpanMapper& mapper,
                                           SpanRows& rows) {
  return for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (!is_bytes(field, 2)) return {};
    QZ_TRY(DecodedSpan span, read_span(field.bytes));
    if (auto row = mapper.map(std::move(span), resource)) rows.push_back(std::move(*row));
    return {};
  });
}

Result<void, std::string> read_resource_spans(std::string_view message, SpanMapper& mapper, SpanRows& rows) {
  // The resource may follow its scope spans on the wire: find it first.
  AttributeMap resource;
  bool resource_seen = false;
  QZ_TRY_VOID(for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (!resource_seen && is_bytes(field, 1)) {
      resource_seen = true;
      QZ_TRY(resource, read_resource(field.bytes));
    }
    return {};
  }));
  return for_each_field(message, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (is_bytes(field, 2)) return read_scope_spans(field.bytes, resource, mapper, rows);
    return {};
  });
}

}  // namespace

Result<json::Value, std::string> decode_any_value_protobuf(std::string_view message) {
  return decode_any_value(message, 0);
}

Result<SpanRows, std::string> parse_otlp_protobuf(std::string_view body, SpanMapper& mapper) {
  SpanRows rows;
  QZ_TRY_VOID(for_each_field(body, [&](const ProtobufField& field) -> Result<void, std::string> {
    if (is_bytes(field, 1)) return read_resource_spans(field.bytes, mapper, rows);
    return {};
  }));
  return rows;
}

}  // namespace qz::monitor::telemetry
