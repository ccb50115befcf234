#pragma once
// Byte views shared by the crypto files: texts hold bytes, the C libraries
// take unsigned char pointers.

#include <span>
#include <string_view>

namespace qz::remote::crypto_internal {

inline const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

inline std::string_view view_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace qz::remote::crypto_internal
