/*
 * Loads libsodium on the first call to libsodium() and fills a table of function pointers that
 * later calls share.
 */
#include "platform/crypto/libsodium.hpp"

#include "core/panic/panic.hpp"
#include "core/shared_library.hpp"

namespace qz::crypto {
namespace {

// Pairs each member with its exported name; a new LibSodium member needs a line here, or it keeps
// its nullptr.
constexpr SymbolSlot<LibSodium> kLibSodiumEntryPoints[] = {
    symbol_slot<&LibSodium::xchacha_encrypt>("crypto_aead_xchacha20poly1305_ietf_encrypt"),
    symbol_slot<&LibSodium::xchacha_decrypt>("crypto_aead_xchacha20poly1305_ietf_decrypt"),
    symbol_slot<&LibSodium::scalarmult>("crypto_scalarmult"),
    symbol_slot<&LibSodium::scalarmult_base>("crypto_scalarmult_base"),
    symbol_slot<&LibSodium::sign_seed_keypair>("crypto_sign_seed_keypair"),
    symbol_slot<&LibSodium::sign_detached>("crypto_sign_detached"),
    symbol_slot<&LibSodium::sign_verify_detached>("crypto_sign_verify_detached"),
    symbol_slot<&LibSodium::ed25519_is_valid_point>("crypto_core_ed25519_is_valid_point"),
    symbol_slot<&LibSodium::random_bytes>("randombytes_buf"),
    symbol_slot<&LibSodium::memzero>("sodium_memzero"),
};

LibSodium load_libsodium() {
  const auto library = SharedLibrary::open_or_panic("libsodium.so.23");
  decltype(&sodium_init) init = nullptr;
  library.resolve("sodium_init", init);
  // sodium_init returns 0 on success and 1 when already initialised, so only a negative result is
  // a failure. It runs before the table is handed to callers.
  if (init() < 0) QZ_PANIC("libsodium could not be initialised");
  LibSodium api;
  library.resolve_all(kLibSodiumEntryPoints, api);
  return api;
}

}  // namespace

const LibSodium& libsodium() {
  // Concurrent first callers wait here until one of them has finished loading.
  static const LibSodium api = load_libsodium();
  return api;
}

}  // namespace qz::crypto
