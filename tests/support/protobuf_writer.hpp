#pragma once
// Writing protobuf wire bytes by hand, for tests that need a message of an
// exact shape (a field repeated, cut short, of an unexpected kind).

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::testing {

inline std::string pb_varint(std::uint64_t value) {
  std::string out;
  do {
    auto byte = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
  return out;
}
inline std::string pb_tag(std::uint32_t number, unsigned wire) { return pb_varint((std::uint64_t{number} << 3) | wire); }
inline std::string pb_bytes(std::uint32_t number, std::string_view data) {
  return pb_tag(number, 2) + pb_varint(data.size()) + std::string(data);
}
inline std::string pb_uint(std::uint32_t number, std::uint64_t value) { return pb_tag(number, 0) + pb_varint(value); }
inline std::string pb_fixed64(std::uint32_t number, std::uint64_t value) {
  std::string out = pb_tag(number, 1);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}
inline std::string pb_fixed32(std::uint32_t number, std::uint32_t value) {
  std::string out = pb_tag(number, 5);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// OTLP shapes: a key-value with a string value, a span, an export request.
inline std::string otlp_string_attribute(std::string_view key, std::string_view value) {
  return pb_bytes(1, key) + pb_bytes(2, pb_bytes(1, value));
}
inline std::string otlp_span(std::string_view trace_id, std::string_view span_id, std::string_view extra = "") {
  return pb_bytes(1, trace_id) + pb_bytes(2, span_id) + std::string(extra);
}
inline std::string otlp_request(std::string_view resource, std::string_view spans) {
  return pb_bytes(1, pb_bytes(1, resource) + pb_bytes(2, spans));
}

}  // namespace qz::testing
