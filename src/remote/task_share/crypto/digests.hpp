#pragma once
// SHA-256 and HKDF-SHA-256 of the shared task boards, on libcrypto.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/sha256_stream.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

using Sha256 = std::array<unsigned char, 32>;

[[nodiscard]] Sha256 sha256(std::string_view bytes);

// The digest text: unpadded Base64url of SHA-256 (43 characters). Frames are
// hashed over their text, not their decoded bytes.
[[nodiscard]] std::string sha256_base64(std::string_view bytes);

// The digest text, as sha256_base64 gives it, of bytes fed piece by piece
// (a file read or downloaded in chunks); ends the stream.
[[nodiscard]] std::string finish_sha256_base64(crypto::Sha256Stream& stream);

// RFC 5869 with L = 32 (one expand block): PRK = HMAC(salt, ikm), OKM =
// HMAC(PRK, info || 0x01). The callers pass 32-byte keys and salts; the PRK
// is wiped.
[[nodiscard]] Key32 hkdf_sha256_32(std::span<const unsigned char> input_key_material,
                                   std::span<const unsigned char> salt, std::string_view info);

}  // namespace qz::remote
