#pragma once
// Reading the protobuf wire format one field at a time: a message is never
// split up front, so a nested message is looked at only when its field is
// read, and bytes inside a skipped field are never checked.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::monitor::telemetry {

enum class WireKind : std::uint8_t { kVarint, kFixed64, kBytes, kFixed32 };

struct ProtobufField {
  std::uint32_t number = 0;
  WireKind kind = WireKind::kVarint;
  std::uint64_t value = 0;   // varint, fixed64 and fixed32
  std::string_view bytes;    // bytes: a view into the message
};

// At most ten bytes; the tenth contributes only bit 63. Fails with
// "protobuf varint is too long" or "truncated protobuf varint".
Result<std::uint64_t, std::string> read_protobuf_varint(std::string_view data, std::size_t& cursor);

class ProtobufReader {
 public:
  explicit ProtobufReader(std::string_view message) : message_(message) {}
  // The next field, none at the end of the message. Fails with the varint
  // errors, "truncated protobuf fixed64", "truncated protobuf bytes",
  // "truncated protobuf fixed32" or "unsupported protobuf wire type <n>".
  Result<std::optional<ProtobufField>, std::string> next();

 private:
  std::string_view message_;
  std::size_t cursor_ = 0;
};

// Lowercase hexadecimal, two digits per byte.
[[nodiscard]] std::string hex_encode(std::string_view bytes);

}  // namespace qz::monitor::telemetry
