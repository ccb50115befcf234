/*
 * Turns the seed text in the vault into a signing key pair, creating and storing a seed when there
 * is none, and signs registration challenges with it. Only the seed is stored; the public key is
 * derived again on each load. Local buffers that held seed text or fresh random bytes are wiped
 * after use.
 */
#include "remote/cloud/desktop_identity.hpp"

#include <array>

#include "platform/crypto/libsodium.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/device_keys.hpp"

namespace qz::remote::cloud {

// 32 bytes give 43 characters, since each character carries 6 bits and no padding is added.
std::string random_base64url(std::size_t count) {
  std::string bytes(count, '\0');
  crypto::libsodium().random_bytes(bytes.data(), bytes.size());
  std::string text = base64url_encode(std::string_view(bytes));
  wipe_secret(bytes.data(), bytes.size());
  return text;
}

Result<DesktopIdentity, std::string> load_or_create_desktop_identity(CredentialVault& vault) {
  QZ_TRY(std::optional<std::string> stored, vault.read_desktop_identity());
  DesktopIdentity identity;
  if (stored) {
    auto seed = decode_key_32(*stored, "desktop identity");
    // Wiped before the result is checked, so the invalid path clears the text too.
    wipe_secret(stored->data(), stored->size());
    if (!seed)
      return fail(std::string("Stored Desktop identity is invalid. Remove the Cloud account and connect again."));
    identity.seed = *seed;
  } else {
    std::array<unsigned char, 32> fresh{};
    crypto::libsodium().random_bytes(fresh.data(), fresh.size());
    identity.seed = Key32(std::span<const unsigned char, 32>(fresh));
    wipe_secret(fresh.data(), fresh.size());
    std::string text = base64url_encode(identity.seed.bytes());
    auto saved = vault.store_desktop_identity(text);
    // The vault received its own copy of the text, so this one is wiped whether or not the save
    // worked, before the failure is returned.
    wipe_secret(text.data(), text.size());
    if (!saved) return fail(std::move(saved).error());
  }
  identity.public_key = base64url_encode(ed25519_public_key(identity.seed));
  return identity;
}

DesktopRegistration sign_desktop_registration(const DesktopIdentity& identity, std::string_view challenge_id,
                                              std::string_view nonce) {
  // The statement includes the public key, so the signature covers the key along with the
  // challenge id and nonce.
  const std::string statement =
      desktop_registration_statement(challenge_id, nonce, identity.public_key, kRegistrationPlatform);
  const std::string message = std::string(kRegistrationProofDomain) + statement;
  const Signature64 signature = ed25519_sign(identity.seed, message);
  return {std::string(challenge_id), std::string(nonce), identity.public_key, base64url_encode(signature)};
}

}  // namespace qz::remote::cloud
