/*
 * Computes SHA-256 digests and derives 32-byte keys with HKDF, which chains two HMAC calls. A
 * libcrypto failure panics instead of returning an error, so callers never receive a partly filled
 * digest or key.
 */
#include "remote/task_share/crypto/digests.hpp"

#include "core/panic/panic.hpp"
#include "platform/crypto/libcrypto.hpp"
#include "remote/task_share/crypto/base64url.hpp"

namespace qz::remote {
namespace {

// The caller's out must have room for 32 bytes; any other reported length panics.
void hmac_sha256(std::span<const unsigned char> key, std::string_view message, unsigned char* out) {
  unsigned int length = 0;
  const auto& api = crypto::libcrypto();
  if (api.hmac(api.sha256(), key.data(), static_cast<int>(key.size()),
               reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &length) == nullptr ||
      length != 32) {
    QZ_PANIC("HMAC-SHA-256 is unavailable");
  }
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  const auto& api = crypto::libcrypto();
  Sha256 digest{};
  EVP_MD_CTX* context = api.md_ctx_new();
  unsigned int length = 0;
  const bool ok = context != nullptr && api.digest_init_ex(context, api.sha256(), nullptr) == 1 &&
                  api.digest_update(context, bytes.data(), bytes.size()) == 1 &&
                  api.digest_final_ex(context, digest.data(), &length) == 1 && length == 32;
  // Freed before the panic check so both outcomes release it; a null context is accepted here.
  api.md_ctx_free(context);
  if (!ok) QZ_PANIC("SHA-256 is unavailable");
  return digest;
}

// 32 bytes give (32 * 4 + 2) / 3 = 43 characters, the length decode_key_32 tests for.
std::string sha256_base64(std::string_view bytes) { return base64url_encode(sha256(bytes)); }

std::string finish_sha256_base64(crypto::Sha256Stream& stream) {
  const auto digest = stream.finish_bytes();
  if (!digest) QZ_PANIC("SHA-256 is unavailable");
  return base64url_encode(*digest);
}

Key32 hkdf_sha256_32(std::span<const unsigned char> input_key_material, std::span<const unsigned char> salt,
                     std::string_view info) {
  Key32 pseudorandom_key;
  // The salt is the HMAC key and the input key material the message; swapping them would change
  // the derived keys.
  hmac_sha256(salt,
              std::string_view(reinterpret_cast<const char*>(input_key_material.data()), input_key_material.size()),
              pseudorandom_key.data());
  // One HMAC output already fills the 32 bytes, so the expansion stops after its first block.
  SecretText expand_input(std::string(info) + '\x01');
  Key32 out;
  hmac_sha256(pseudorandom_key.bytes(), expand_input.text(), out.data());
  return out;
}

}  // namespace qz::remote
