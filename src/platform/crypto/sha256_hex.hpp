#pragma once
// The SHA-256 of a byte string as 64 lower-case hexadecimal digits.

#include <string>
#include <string_view>

namespace qz::crypto {

// Empty when libcrypto refuses the digest.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace qz::crypto
