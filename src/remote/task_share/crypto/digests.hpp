#pragma once
// SHA-256 and HKDF-SHA-256 of the shared task boards, on libcrypto.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

using Sha256 = std::array<unsigned char, 32>;

[[nodiscard]] Sha256 sha256(std::string_view bytes);

// The digest text: unpadded Base64url of SHA-256 (43 characters). Frames are
// hashed over their text, not their decoded bytes.
[[nodiscard]] std::string sha256_base64(std::string_view bytes);

// SHA-256 of bytes that arrive piece by piece (a file read or downloaded in
// chunks); `finish` once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest text, as sha256_base64 gives it.
  [[nodiscard]] std::string finish_base64();

 private:
  void* context_;
};

// RFC 5869 with L = 32 (one expand block): PRK = HMAC(salt, ikm), OKM =
// HMAC(PRK, info || 0x01). The callers pass 32-byte keys and salts; the PRK
// is wiped.
[[nodiscard]] Key32 hkdf_sha256_32(std::span<const unsigned char> input_key_material,
                                   std::span<const unsigned char> salt, std::string_view info);

}  // namespace qz::remote
