#pragma once
// The libsodium entry points of the shared task boards (XChaCha20-Poly1305,
// X25519, Ed25519, random bytes, wiping), resolved from the shared
// library at first use, as libcrypto is: nothing needs them before a board is
// shared or synchronized, so the executable links nothing for them.
//
// Include only where the functions are called: it brings in the libsodium
// headers.

#include <sodium.h>

namespace qz::crypto {

struct LibSodium {
  decltype(&crypto_aead_xchacha20poly1305_ietf_encrypt) xchacha_encrypt = nullptr;
  decltype(&crypto_aead_xchacha20poly1305_ietf_decrypt) xchacha_decrypt = nullptr;
  decltype(&crypto_scalarmult) scalarmult = nullptr;
  decltype(&crypto_scalarmult_base) scalarmult_base = nullptr;
  decltype(&crypto_sign_seed_keypair) sign_seed_keypair = nullptr;
  decltype(&crypto_sign_detached) sign_detached = nullptr;
  decltype(&crypto_sign_verify_detached) sign_verify_detached = nullptr;
  decltype(&crypto_core_ed25519_is_valid_point) ed25519_is_valid_point = nullptr;
  decltype(&randombytes_buf) random_bytes = nullptr;
  decltype(&sodium_memzero) memzero = nullptr;
};

// The entry points, loaded and initialised (sodium_init) once for the life of
// the process (thread-safe). libsodium is a dependency of the installation: a
// missing library or entry point, or a failed initialisation, is a panic
// naming it.
const LibSodium& libsodium();

}  // namespace qz::crypto
