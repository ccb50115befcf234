#pragma once
// Epoch-key envelopes: a board's epoch key sealed by one device for another.
// The envelope key is X25519 between the sender's wrapping secret and the
// recipient's wrapping public key, through HKDF over a header that names the
// board, the epoch and both devices; the KeyEnvelope frame's associated data
// binds the same header, and the sender signs the header with the frame's
// ciphertext hash. The recipient verifies the signature before any key
// agreement, then opens the frame and checks every binding of the plaintext.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

// The facts an envelope is bound to; both sides build it from their context.
struct KeyEnvelopeHeader {
  std::string project;
  std::string recipient_device;
  std::string sender_device;
  std::uint64_t key_epoch = 0;
  std::uint8_t schema = 1;
};

// The identifiers, then the epoch ("Task-sync envelope key epoch is outside
// the uint53 range."), then the schema ("Task-sync key-envelope header is
// unsupported.").
Result<void, std::string> validate_key_envelope_header(const KeyEnvelopeHeader& header);

// {key_epoch, project, recipient_device, schema, sender_device, v: 1} after
// the validation.
Result<json::Object, std::string> key_envelope_header_fields(const KeyEnvelopeHeader& header);

// The envelope label followed by the canonical header.
Result<std::string, std::string> key_envelope_aad(const KeyEnvelopeHeader& header);

// The 32-byte envelope key, the same on both sides: the sealer passes its own
// wrapping secret and the recipient's public key, the opener its own secret
// and the sender's. A small-order peer key (an all-zero shared secret) is
// refused with "Task-sync recipient public key is invalid." before anything
// is derived. The shared secret is wiped.
Result<Key32, std::string> derive_envelope_key(const Key32& own_wrapping_secret, std::string_view peer_public_key,
                                               std::string_view project, std::uint64_t key_epoch,
                                               std::string_view recipient_device, std::string_view sender_device);

// The compact sorted plaintext {epoch_key, key_epoch, kind: "key-envelope",
// project, recipient_device, sender_device, v: 1}; recipient and sender must
// differ ("A task-board epoch key cannot be sent to the same device.").
Result<SecretText, std::string> build_key_envelope_plaintext(std::string_view project, std::uint64_t key_epoch,
                                                             std::string_view recipient_device,
                                                             std::string_view sender_device, const Key32& epoch_key);

// The epoch key of a decrypted envelope whose bindings are the expected ones.
Result<Key32, std::string> open_key_envelope_plaintext(std::string_view plaintext, std::string_view project,
                                                       std::uint64_t key_epoch, std::string_view recipient_device,
                                                       std::string_view sender_device);

// The signed bytes: the signature label, then the header with
// `ciphertext_sha256` added, canonical.
Result<std::string, std::string> key_envelope_signing_message(json::Object header_fields,
                                                              std::string_view ciphertext_hash);

// The unpadded Base64url Ed25519 signature (86 characters).
Result<std::string, std::string> sign_key_envelope(const Key32& signing_seed, const KeyEnvelopeHeader& header,
                                                   std::string_view ciphertext_hash);

// Success, a check's own text, or "Task-sync signature verification failed."
// with no cause.
Result<void, std::string> verify_task_sync_signature(std::string_view signing_public_key,
                                                     const KeyEnvelopeHeader& header, std::string_view ciphertext_hash,
                                                     std::string_view signature);

// An envelope as it is uploaded.
struct SealedKeyEnvelope {
  std::string frame;
  std::string ciphertext_hash;
  std::string signature;
};

// Seals `epoch_key` for the header's recipient: envelope key, plaintext,
// associated data, frame under a fresh nonce, hash of the frame text,
// signature.
Result<SealedKeyEnvelope, std::string> seal_epoch_key_envelope(const Key32& own_wrapping_secret,
                                                               const Key32& own_signing_seed,
                                                               std::string_view recipient_wrapping_public_key,
                                                               const KeyEnvelopeHeader& header, const Key32& epoch_key);

// The public keys of an envelope's sender, as the cloud lists its devices.
struct EnvelopeSenderKeys {
  std::string wrapping_public_key;
  std::string signing_public_key;
};

// Opens an envelope addressed to this device (the header's recipient): the
// hash against the frame text ("The task-board key envelope ciphertext hash
// is invalid."), the signature, the envelope key, the frame, the bindings.
Result<Key32, std::string> open_epoch_key_envelope(const Key32& own_wrapping_secret, const EnvelopeSenderKeys& sender,
                                                   const KeyEnvelopeHeader& header, const SealedKeyEnvelope& envelope);

}  // namespace qz::remote
