#include "remote/task_share/crypto/base64url.hpp"

#include <fmt/format.h>

#include <optional>

#include "platform/crypto/libsodium.hpp"

namespace qz::remote {
namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string not_canonical(std::string_view name) { return fmt::format("Task-sync {} is not canonical base64url.", name); }

// Decodes into `out` (of at least text.size() * 3 / 4 bytes); the decoded
// length, or nothing for a text that is not canonical.
std::optional<std::size_t> decode_into(std::string_view text, unsigned char* out, std::size_t capacity) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!in_alphabet(c)) return std::nullopt;
  }
  // No end pointer: the whole text must decode, and "=" is not skipped.
  std::size_t length = 0;
  if (crypto::libsodium().base642bin(out, capacity, text.data(), text.size(), nullptr, &length, nullptr,
                                     sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
    return std::nullopt;
  }
  if (base64url_encode(std::string_view(reinterpret_cast<const char*>(out), length)) != text) return std::nullopt;
  return length;
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(size, '\0');
  crypto::libsodium().bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                 sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

Result<std::string, std::string> decode_task_sync_base64url(std::string_view text, std::string_view name) {
  std::string out(text.size() * 3 / 4 + 1, '\0');
  const auto length = decode_into(text, reinterpret_cast<unsigned char*>(out.data()), out.size());
  if (!length) return fail(not_canonical(name));
  out.resize(*length);
  return out;
}

Result<Key32, std::string> decode_key_32(std::string_view text, std::string_view name) {
  if (text.size() == 43) {
    // Decoded straight into the wiped buffer: the text may carry a key.
    Key32 key;
    unsigned char scratch[33];
    const auto length = decode_into(text, scratch, sizeof scratch);
    if (length && *length == 32) {
      key = Key32(std::span<const unsigned char, 32>(scratch, 32));
      wipe_secret(scratch, sizeof scratch);
      return key;
    }
    wipe_secret(scratch, sizeof scratch);
    if (!length) return fail(not_canonical(name));
  } else {
    QZ_TRY(std::string decoded, decode_task_sync_base64url(text, name));
    wipe_secret(decoded.data(), decoded.size());
  }
  return fail(fmt::format("Task-sync {} must be exactly 32 bytes.", name));
}

}  // namespace qz::remote
