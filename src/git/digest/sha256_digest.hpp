#pragma once
// An incremental SHA-256 with a lower-case hexadecimal result, for the
// fingerprints and hunk identities of the git views.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qz::git {

class Sha256Digest {
 public:
  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  Sha256Digest& update(std::string_view bytes);
  // The length as an unsigned 64-bit big-endian integer, then the bytes.
  Sha256Digest& update_framed(std::string_view bytes);
  // 64 lower-case hexadecimal characters; ends the digest.
  [[nodiscard]] std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace qz::git
