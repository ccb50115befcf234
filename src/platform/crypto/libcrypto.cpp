#include "platform/crypto/libcrypto.hpp"

#include <openssl/crypto.h>

#include "core/shared_library.hpp"

namespace qz::crypto {
namespace {

LibCrypto load_libcrypto() {
  const auto library = SharedLibrary::open_or_panic("libcrypto.so.3");
  // OpenSSL frees its global state from an exit handler by default. Work on
  // the blocking pool may still hash or seal while the process exits, and
  // would then take a freed lock: the state is left to the exit instead.
  // The first initialisation decides, so this runs before any other user of
  // the library (libcurl's TLS among them) can initialise it.
  decltype(&OPENSSL_init_crypto) init_crypto = nullptr;
  library.resolve("OPENSSL_init_crypto", init_crypto);
  init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  LibCrypto api;
  library.resolve("EVP_MD_CTX_new", api.md_ctx_new);
  library.resolve("EVP_MD_CTX_free", api.md_ctx_free);
  library.resolve("EVP_sha256", api.sha256);
  library.resolve("EVP_DigestInit_ex", api.digest_init_ex);
  library.resolve("EVP_DigestUpdate", api.digest_update);
  library.resolve("EVP_DigestFinal_ex", api.digest_final_ex);
  library.resolve("EVP_CIPHER_CTX_new", api.cipher_ctx_new);
  library.resolve("EVP_CIPHER_CTX_free", api.cipher_ctx_free);
  library.resolve("EVP_CIPHER_CTX_ctrl", api.cipher_ctx_ctrl);
  library.resolve("EVP_aes_256_gcm", api.aes_256_gcm);
  library.resolve("EVP_EncryptInit_ex", api.encrypt_init_ex);
  library.resolve("EVP_EncryptUpdate", api.encrypt_update);
  library.resolve("EVP_EncryptFinal_ex", api.encrypt_final_ex);
  library.resolve("EVP_DecryptInit_ex", api.decrypt_init_ex);
  library.resolve("EVP_DecryptUpdate", api.decrypt_update);
  library.resolve("EVP_DecryptFinal_ex", api.decrypt_final_ex);
  library.resolve("RAND_bytes", api.rand_bytes);
  library.resolve("HMAC", api.hmac);
  return api;
}

}  // namespace

const LibCrypto& libcrypto() {
  static const LibCrypto api = load_libcrypto();
  return api;
}

}  // namespace qz::crypto
