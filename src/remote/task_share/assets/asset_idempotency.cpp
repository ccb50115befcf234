/*
 * Hashes the step's text, stamps the version and variant bits on the digest and prints its first
 * 16 bytes as lower-case hex.
 */
#include "remote/task_share/assets/asset_idempotency.hpp"

#include <fmt/format.h>

#include "remote/task_share/crypto/digests.hpp"

namespace qz::remote {

std::string derive_idempotency_key(std::string_view subject, std::string_view label,
                                   std::optional<std::uint64_t> ordinal) {
  std::string text = "task-sync-v2/";
  text.append(subject).append("/").append(label);
  if (ordinal) text += "/" + std::to_string(*ordinal);
  Sha256 digest = sha256(text);
  // Byte 6 keeps its low four bits, so 0xab becomes 0x4b; byte 8 keeps its low six, so 0xff
  // becomes 0xbf.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  std::string uuid;
  uuid.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += fmt::format("{:02x}", digest[i]);
  }
  return uuid;
}

}  // namespace qz::remote
