/*
 * Steps through a serialized protobuf message and, separately, turns bytes into hex text.
 * ProtobufReader::next() reads a tag with the varint reader, lets the tag's low three bits choose
 * how the payload is read, and moves the cursor past it, so repeated calls walk the message until
 * the cursor reaches its end. Byte payloads are views, so the message's storage must outlive the
 * fields read from it.
 */
#include "monitor/telemetry/protobuf_wire.hpp"

#include <fmt/core.h>

namespace qz::monitor::telemetry {

namespace {

// Starts at the last byte, so the first one ends up lowest whatever the host's byte order: 2C 01
// gives 0x01, then 0x01 << 8 | 0x2C = 300.
std::uint64_t little_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

Result<std::uint64_t, std::string> read_protobuf_varint(std::string_view data, std::size_t& cursor) {
  std::uint64_t value = 0;
  for (unsigned index = 0; index < 10; ++index) {
    if (cursor >= data.size()) return fail(std::string("truncated protobuf varint"));
    const auto byte = static_cast<unsigned char>(data[cursor++]);
    // Nine bytes of seven bits fill bits 0 to 62, which leaves room for a single bit from the
    // tenth.
    if (index == 9) {
      if ((byte & 0x80) != 0) return fail(std::string("protobuf varint is too long"));
      return value | (static_cast<std::uint64_t>(byte & 0x01) << 63);
    }
    // Low groups come first: AC 02 gives 0x2C = 44, then 2 << 7 = 256, together 300.
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * index);
    if ((byte & 0x80) == 0) return value;
  }
  return value;
}

Result<std::optional<ProtobufField>, std::string> ProtobufReader::next() {
  if (cursor_ >= message_.size()) return std::optional<ProtobufField>();
  QZ_TRY(const std::uint64_t tag, read_protobuf_varint(message_, cursor_));
  ProtobufField field;
  // The number sits above the three type bits: tag 0x12 (18) is field 2 with wire type 2.
  field.number = static_cast<std::uint32_t>(tag >> 3);
  const auto remaining = [&] { return message_.size() - cursor_; };
  switch (tag & 7) {
    case 0: {
      field.kind = WireKind::kVarint;
      QZ_TRY(field.value, read_protobuf_varint(message_, cursor_));
      break;
    }
    case 1:
      if (remaining() < 8) return fail(std::string("truncated protobuf fixed64"));
      field.kind = WireKind::kFixed64;
      field.value = little_endian(message_.substr(cursor_, 8));
      cursor_ += 8;
      break;
    case 2: {
      QZ_TRY(const std::uint64_t length, read_protobuf_varint(message_, cursor_));
      // Comparing with what remains, instead of adding the length to the cursor, keeps a huge
      // length from wrapping round and passing. It also has to precede the narrowing casts below.
      if (length > remaining()) return fail(std::string("truncated protobuf bytes"));
      field.kind = WireKind::kBytes;
      field.bytes = message_.substr(cursor_, static_cast<std::size_t>(length));
      cursor_ += static_cast<std::size_t>(length);
      break;
    }
    case 5:
      if (remaining() < 4) return fail(std::string("truncated protobuf fixed32"));
      field.kind = WireKind::kFixed32;
      field.value = little_endian(message_.substr(cursor_, 4));
      cursor_ += 4;
      break;
    default:
      return fail(fmt::format("unsupported protobuf wire type {}", tag & 7));
  }
  return std::optional<ProtobufField>(field);
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace qz::monitor::telemetry
