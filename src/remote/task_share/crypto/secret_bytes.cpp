/*
 * Zeroes key material through libsodium's memzero and skips the call for empty ranges.
 */
#include "remote/task_share/crypto/secret_bytes.hpp"

#include "platform/crypto/libsodium.hpp"

namespace qz::remote {

void wipe_secret(void* data, std::size_t size) {
  if (size != 0) crypto::libsodium().memzero(data, size);
}

}  // namespace qz::remote
