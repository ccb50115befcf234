#pragma once
// The OpenSSL libcrypto entry points the core uses (SHA-256, HMAC-SHA-256,
// AES-256-GCM, random bytes), resolved from the shared library at first use
// instead of at exec: loading libcrypto costs every start about 0.8 ms, and
// nothing needs it before the first command is answered.
//
// Include only where the functions are called: it brings in the OpenSSL
// headers.

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace qz::crypto {

struct LibCrypto {
  decltype(&EVP_MD_CTX_new) md_ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) md_ctx_free = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) digest_init_ex = nullptr;
  decltype(&EVP_DigestUpdate) digest_update = nullptr;
  decltype(&EVP_DigestFinal_ex) digest_final_ex = nullptr;
  decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new = nullptr;
  decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free = nullptr;
  decltype(&EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl = nullptr;
  decltype(&EVP_aes_256_gcm) aes_256_gcm = nullptr;
  decltype(&EVP_EncryptInit_ex) encrypt_init_ex = nullptr;
  decltype(&EVP_EncryptUpdate) encrypt_update = nullptr;
  decltype(&EVP_EncryptFinal_ex) encrypt_final_ex = nullptr;
  decltype(&EVP_DecryptInit_ex) decrypt_init_ex = nullptr;
  decltype(&EVP_DecryptUpdate) decrypt_update = nullptr;
  decltype(&EVP_DecryptFinal_ex) decrypt_final_ex = nullptr;
  decltype(&RAND_bytes) rand_bytes = nullptr;
  decltype(&HMAC) hmac = nullptr;
};

// The entry points, loaded once for the life of the process (thread-safe).
// libcrypto is a dependency of the installation, as it was when the program
// linked it: a missing library or entry point is a panic naming it.
const LibCrypto& libcrypto();

}  // namespace qz::crypto
