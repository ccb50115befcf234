#pragma once
// The canonical unpadded Base64url (RFC 4648 §5, "-" and "_") of every
// task-sync key, hash, signature and frame: one text per byte string. A text
// is read only when it is not empty, holds nothing but the 64 letters ("="
// included, padding is refused), decodes without stray low bits, and encodes
// back to itself. The characters of 32-byte fields, which carry keys, are
// mapped without branches or table look-ups; longer texts (frames,
// signatures) through tables.

#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] inline std::string base64url_encode(std::span<const unsigned char> bytes) {
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The decoded bytes; "Task-sync {name} is not canonical base64url." otherwise.
Result<std::string, std::string> decode_task_sync_base64url(std::string_view text, std::string_view name);

// Exactly 32 decoded bytes; otherwise the text above or "Task-sync {name}
// must be exactly 32 bytes.".
Result<Key32, std::string> decode_key_32(std::string_view text, std::string_view name);

}  // namespace qz::remote
