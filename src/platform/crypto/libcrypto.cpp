#include "platform/crypto/libcrypto.hpp"

#include <dlfcn.h>

#include <string>

#include "core/panic/panic.hpp"

namespace qz::crypto {
namespace {

constexpr const char* kLibCryptoName = "libcrypto.so.3";

template <class F>
void resolve_libcrypto_symbol(void* library, const char* name, F& target) {
  target = reinterpret_cast<F>(::dlsym(library, name));
  if (target == nullptr) QZ_PANIC("{} lacks the entry point {}", kLibCryptoName, name);
}

LibCrypto load_libcrypto() {
  // Never unloaded: OpenSSL's global state outlives every caller.
  void* library = ::dlopen(kLibCryptoName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* text = ::dlerror();
    QZ_PANIC("{} could not be loaded: {}", kLibCryptoName, text != nullptr ? text : "unknown error");
  }
  LibCrypto api;
  resolve_libcrypto_symbol(library, "EVP_MD_CTX_new", api.md_ctx_new);
  resolve_libcrypto_symbol(library, "EVP_MD_CTX_free", api.md_ctx_free);
  resolve_libcrypto_symbol(library, "EVP_sha256", api.sha256);
  resolve_libcrypto_symbol(library, "EVP_DigestInit_ex", api.digest_init_ex);
  resolve_libcrypto_symbol(library, "EVP_DigestUpdate", api.digest_update);
  resolve_libcrypto_symbol(library, "EVP_DigestFinal_ex", api.digest_final_ex);
  resolve_libcrypto_symbol(library, "EVP_CIPHER_CTX_new", api.cipher_ctx_new);
  resolve_libcrypto_symbol(library, "EVP_CIPHER_CTX_free", api.cipher_ctx_free);
  resolve_libcrypto_symbol(library, "EVP_CIPHER_CTX_ctrl", api.cipher_ctx_ctrl);
  resolve_libcrypto_symbol(library, "EVP_aes_256_gcm", api.aes_256_gcm);
  resolve_libcrypto_symbol(library, "EVP_EncryptInit_ex", api.encrypt_init_ex);
  resolve_libcrypto_symbol(library, "EVP_EncryptUpdate", api.encrypt_update);
  resolve_libcrypto_symbol(library, "EVP_EncryptFinal_ex", api.encrypt_final_ex);
  resolve_libcrypto_symbol(library, "EVP_DecryptInit_ex", api.decrypt_init_ex);
  resolve_libcrypto_symbol(library, "EVP_DecryptUpdate", api.decrypt_update);
  resolve_libcrypto_symbol(library, "EVP_DecryptFinal_ex", api.decrypt_final_ex);
  resolve_libcrypto_symbol(library, "RAND_bytes", api.rand_bytes);
  return api;
}

}  // namespace

const LibCrypto& libcrypto() {
  static const LibCrypto api = load_libcrypto();
  return api;
}

}  // namespace qz::crypto
