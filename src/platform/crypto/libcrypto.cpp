#include "platform/crypto/libcrypto.hpp"

#include <openssl/crypto.h>

#include "core/shared_library.hpp"

namespace qz::crypto {
namespace {

constexpr SymbolSlot<LibCrypto> kLibCryptoEntryPoints[] = {
    symbol_slot<&LibCrypto::md_ctx_new>("EVP_MD_CTX_new"),
    symbol_slot<&LibCrypto::md_ctx_free>("EVP_MD_CTX_free"),
    symbol_slot<&LibCrypto::sha256>("EVP_sha256"),
    symbol_slot<&LibCrypto::digest_init_ex>("EVP_DigestInit_ex"),
    symbol_slot<&LibCrypto::digest_update>("EVP_DigestUpdate"),
    symbol_slot<&LibCrypto::digest_final_ex>("EVP_DigestFinal_ex"),
    symbol_slot<&LibCrypto::cipher_ctx_new>("EVP_CIPHER_CTX_new"),
    symbol_slot<&LibCrypto::cipher_ctx_free>("EVP_CIPHER_CTX_free"),
    symbol_slot<&LibCrypto::cipher_ctx_ctrl>("EVP_CIPHER_CTX_ctrl"),
    symbol_slot<&LibCrypto::aes_256_gcm>("EVP_aes_256_gcm"),
    symbol_slot<&LibCrypto::encrypt_init_ex>("EVP_EncryptInit_ex"),
    symbol_slot<&LibCrypto::encrypt_update>("EVP_EncryptUpdate"),
    symbol_slot<&LibCrypto::encrypt_final_ex>("EVP_EncryptFinal_ex"),
    symbol_slot<&LibCrypto::decrypt_init_ex>("EVP_DecryptInit_ex"),
    symbol_slot<&LibCrypto::decrypt_update>("EVP_DecryptUpdate"),
    symbol_slot<&LibCrypto::decrypt_final_ex>("EVP_DecryptFinal_ex"),
    symbol_slot<&LibCrypto::rand_bytes>("RAND_bytes"),
    symbol_slot<&LibCrypto::hmac>("HMAC"),
};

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
  library.resolve_all(kLibCryptoEntryPoints, api);
  return api;
}

}  // namespace

const LibCrypto& libcrypto() {
  static const LibCrypto api = load_libcrypto();
  return api;
}

}  // namespace qz::crypto
