#include "platform/crypto/libsodium.hpp"

#include "core/panic/panic.hpp"
#include "core/shared_library.hpp"

namespace qz::crypto {
namespace {

LibSodium load_libsodium() {
  const auto library = SharedLibrary::open_or_panic("libsodium.so.23");
  decltype(&sodium_init) init = nullptr;
  library.resolve("sodium_init", init);
  if (init() < 0) QZ_PANIC("libsodium could not be initialised");
  LibSodium api;
  library.resolve("crypto_aead_xchacha20poly1305_ietf_encrypt", api.xchacha_encrypt);
  library.resolve("crypto_aead_xchacha20poly1305_ietf_decrypt", api.xchacha_decrypt);
  library.resolve("crypto_scalarmult", api.scalarmult);
  library.resolve("crypto_scalarmult_base", api.scalarmult_base);
  library.resolve("crypto_sign_seed_keypair", api.sign_seed_keypair);
  library.resolve("crypto_sign_detached", api.sign_detached);
  library.resolve("crypto_sign_verify_detached", api.sign_verify_detached);
  library.resolve("crypto_core_ed25519_is_valid_point", api.ed25519_is_valid_point);
  library.resolve("randombytes_buf", api.random_bytes);
  library.resolve("sodium_memzero", api.memzero);
  return api;
}

}  // namespace

const LibSodium& libsodium() {
  static const LibSodium api = load_libsodium();
  return api;
}

}  // namespace qz::crypto
