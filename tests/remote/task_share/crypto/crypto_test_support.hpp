/*
 * Converts between raw bytes and lowercase hex and builds 32-byte keys, so that crypto tests can
 * hold their vectors as text.
 */
#pragma once
// Hex fixtures for the task-sync crypto tests.

#include <string>
#include <string_view>

#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote::testing {

// Takes two digits at a time, so an odd last digit is dropped; std::stoi throws on a pair that
// does not start with a hex digit.
inline std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

inline std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4U];
    out += kHex[c & 0x0FU];
  }
  return out;
}

// The text must hold at least 64 digits, because the span below is fixed at 32 bytes.
inline Key32 key_from_hex(std::string_view hex) {
  const std::string bytes = from_hex(hex);
  return Key32(std::span<const unsigned char, 32>(reinterpret_cast<const unsigned char*>(bytes.data()), 32));
}

// 00 01 02 ... starting at `first`.
inline Key32 counting_key(unsigned char first) {
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return Key32(std::span<const unsigned char, 32>(bytes));
}

}  // namespace qz::remote::testing
