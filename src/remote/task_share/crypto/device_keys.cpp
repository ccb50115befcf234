/*
 * Derives public keys, signs, verifies and computes shared secrets through libsodium, starting
 * from 32-byte seeds and secrets. Signing expands the seed anew on each call, so no expanded key
 * outlives it. ed25519_verify does not check the key's point itself: is_valid_ed25519_public_key
 * has to be called for that first.
 */
#include "remote/task_share/crypto/device_keys.hpp"

#include <set>

#include "core/sync/guarded.hpp"
#include "platform/crypto/libsodium.hpp"
#include "remote/task_share/crypto/crypto_internal.hpp"

namespace qz::remote {

using crypto_internal::bytes_of;

PublicKey32 ed25519_public_key(const Key32& seed) {
  PublicKey32 public_key{};
  // libsodium writes the 64-byte secret key, which contains the seed, even when only the public
  // key is wanted, hence the SecretBytes buffer.
  SecretBytes<64> secret_key;
  crypto::libsodium().sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  return public_key;
}

Signature64 ed25519_sign(const Key32& seed, std::string_view message) {
  PublicKey32 public_key{};
  SecretBytes<64> secret_key;
  const auto& api = crypto::libsodium();
  api.sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  Signature64 signature{};
  api.sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), secret_key.data());
  return signature;
}

bool is_valid_ed25519_public_key(std::span<const unsigned char, 32> key) {
  static sync::Guarded<std::set<PublicKey32>> known_valid;
  PublicKey32 bytes{};
  std::copy(key.begin(), key.end(), bytes.begin());
  // The lock ends with this statement, so the slow point check runs unlocked. Two threads may
  // check the same new key at once; the set keeps one copy.
  if (known_valid.lock()->contains(bytes)) return true;
  if (crypto::libsodium().ed25519_is_valid_point(key.data()) != 1) return false;
  auto keys = known_valid.lock();
  // With 1024 keys held, a further new one empties the set and becomes its only entry; dropped
  // keys are simply checked again.
  if (keys->size() >= 1024) keys->clear();
  keys->insert(bytes);
  return true;
}

bool ed25519_verify(std::span<const unsigned char, 32> key, std::span<const unsigned char, 64> signature,
                    std::string_view message) {
  return crypto::libsodium().sign_verify_detached(signature.data(), bytes_of(message), message.size(), key.data()) == 0;
}

PublicKey32 x25519_public_key(const Key32& secret) {
  PublicKey32 public_key{};
  crypto::libsodium().scalarmult_base(public_key.data(), secret.data());
  return public_key;
}

std::optional<Key32> x25519_shared_secret(const Key32& secret, std::span<const unsigned char, 32> peer) {
  Key32 shared;
  if (crypto::libsodium().scalarmult(shared.data(), secret.data(), peer.data()) != 0) return std::nullopt;
  return shared;
}

}  // namespace qz::remote
