/*
 * Hashes the given bytes with SHA-256 through the libcrypto function table and spells the digest
 * in hex, high half of each byte first, so the byte 0x0A gives "0a".
 */
#include <array>
#include <memory>

#include "documentation/markdown/document_file.hpp"
#include "core/panic/panic.hpp"
#include "platform/crypto/libcrypto.hpp"

namespace qz::documentation {

std::string document_revision(std::string_view bytes) {
  const auto& api = crypto::libcrypto();
  std::unique_ptr<EVP_MD_CTX, decltype(api.md_ctx_free)> context(api.md_ctx_new(), api.md_ctx_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // The context is tested first, so a failed allocation does not reach the calls after it;
  // libcrypto answers 1 for success.
  if (!context || api.digest_init_ex(context.get(), api.sha256(), nullptr) != 1 ||
      api.digest_update(context.get(), bytes.data(), bytes.size()) != 1 ||
      api.digest_final_ex(context.get(), digest.data(), &size) != 1) {
    QZ_PANIC("libcrypto could not compute a SHA-256 digest");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kDigits[digest[i] >> 4U]);
    hex.push_back(kDigits[digest[i] & 0x0FU]);
  }
  return hex;
}

}  // namespace qz::documentation
