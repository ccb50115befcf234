#pragma once
// Sha256Stream: a SHA-256 digest fed piece by piece; the result depends only
// on the bytes fed, not on how they were split.
//
// hash_length_prefixed feeds one value framed by its length (the byte count
// as an unsigned 64-bit little-endian integer, then the bytes), so a digest
// over several values tells "ab" + "c" from "a" + "bc" and from "abc".

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qz::crypto {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(std::string_view bytes);
  // The digest's 32 bytes; empty when libcrypto refused a step. The stream
  // takes no more input afterwards.
  [[nodiscard]] std::optional<std::array<unsigned char, 32>> finish_bytes();
  // The digest as 64 lower-case hexadecimal digits; empty when libcrypto
  // refused a step. The stream takes no more input afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

void hash_length_prefixed(Sha256Stream& digest, std::string_view value);

}  // namespace qz::crypto
