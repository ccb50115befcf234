/*
 * Needs no checks between steps, because Sha256Stream remembers a failure until finish_hex.
 */
#include "platform/crypto/sha256_hex.hpp"

#include "platform/crypto/sha256_stream.hpp"

namespace qz::crypto {

std::string sha256_hex(std::string_view bytes) {
  Sha256Stream digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace qz::crypto
