// OTLP/protobuf: the export request in the field numbers of the OTLP trace
// protocol. Fields of other numbers or wire kinds are skipped unread.

#include <bit>
#include <cmath>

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
    case 7:
      if (field.kind == WireKind::kBytes) return json::Value(hex_encode(field.bytes));
      break;
    default:
      break;
  }
  return json::Value();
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
