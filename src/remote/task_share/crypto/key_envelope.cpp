/*
 * Seals an epoch key from one device to another and opens it again. Sealing derives the envelope
 * key, builds the plaintext and associated data, encrypts, hashes the frame text and signs that
 * hash together with the header. Opening checks in the reverse direction: hash, signature, key
 * derivation, decryption and finally the fields inside the plaintext. Both directions go through
 * the same helpers for header, key and signed message, so a change to one of those changes what
 * both sides compute. Nothing is stored between calls, and the first failing step ends the
 * operation.
 */
#include "remote/task_share/crypto/key_envelope.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/utf8.hpp"
#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/canonical_header.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/task_sync_labels.hpp"

namespace qz::remote {
namespace {

// The sealed plaintext as it is read: seven keys in any order, or the seven
// values in this order.
struct KeyEnvelopePlaintext {
  std::uint8_t v = 0;
  std::string kind;
  std::string project;
  std::uint64_t key_epoch = 0;
  std::string recipient_device;
  std::string sender_device;
  std::string epoch_key;
  // The epoch key arrives here as Base64url text, which is as secret as the key itself. Wiping in
  // the destructor covers the rejected bindings as well as the successful return.
  ~KeyEnvelopePlaintext() { wipe_secret(epoch_key.data(), epoch_key.size()); }
};

std::string header_failure() { return "Could not canonicalize task-sync key-envelope header."; }

}  // namespace
}  // namespace qz::remote

namespace qz::json {
template <>
struct RecordTraits<remote::KeyEnvelopePlaintext> {
  using R = remote::KeyEnvelopePlaintext;
  static constexpr std::string_view name = "KeyEnvelopePlaintext";
  // An extra key in the sealed JSON makes decoding fail instead of being ignored.
  static constexpr bool deny_unknown_fields = true;
  // The tuple order is also the order of the positional form, so moving an entry changes how such
  // a plaintext is read.
  static constexpr auto fields =
      std::make_tuple(field("v", &R::v), field("kind", &R::kind), field("project", &R::project),
                      field("key_epoch", &R::key_epoch), field("recipient_device", &R::recipient_device),
                      field("sender_device", &R::sender_device), field("epoch_key", &R::epoch_key));
};
}  // namespace qz::json

namespace qz::remote {

Result<void, std::string> validate_key_envelope_header(const KeyEnvelopeHeader& header) {
  QZ_TRY_VOID(require_canonical_uuid(header.project));
  QZ_TRY_VOID(require_canonical_uuid(header.recipient_device));
  QZ_TRY_VOID(require_canonical_uuid(header.sender_device));
  QZ_TRY_VOID(require_safe_integer(header.key_epoch, "envelope key epoch"));
  // The schema travels in the associated data and the signed message, but is not part of the key
  // salt or the sealed plaintext. This check is therefore what stops a header with another schema
  // on both the sealing and the opening path.
  if (header.schema != 1) return fail(std::string("Task-sync key-envelope header is unsupported."));
  return {};
}

// Associated data, signing and verification all take their fields from here, so none of them can
// work on an unvalidated header. The object is returned by value, which lets the signing path add
// the ciphertext hash without touching the caller's header.
Result<json::Object, std::string> key_envelope_header_fields(const KeyEnvelopeHeader& header) {
  QZ_TRY_VOID(validate_key_envelope_header(header));
  return json::Object{{"key_epoch", header.key_epoch},
                      {"project", header.project},
                      {"recipient_device", header.recipient_device},
                      {"schema", header.schema},
                      {"sender_device", header.sender_device},
                      {"v", 1}};
}

// The label in front keeps these bytes apart from other uses of the same canonical header. Sealer
// and opener must arrive at identical bytes, or the frame fails authentication.
Result<std::string, std::string> key_envelope_aad(const KeyEnvelopeHeader& header) {
  QZ_TRY(json::Object fields, key_envelope_header_fields(header));
  QZ_TRY(std::string canonical, canonicalize_task_sync_header(fields));
  return std::string(kEnvelopeAadLabel) + canonical;
}

// X25519 gives both sides the same secret from opposite key halves, but the salt is not symmetric.
// The opener must still name itself as recipient and the other device as sender; swapping the two
// identifiers gives a different salt and so a different envelope key.
Result<Key32, std::string> derive_envelope_key(const Key32& own_wrapping_secret, std::string_view peer_public_key,
                                               std::string_view project, std::uint64_t key_epoch,
                                               std::string_view recipient_device, std::string_view sender_device) {
  QZ_TRY_VOID(require_canonical_uuid(project));
  QZ_TRY_VOID(require_canonical_uuid(recipient_device));
  QZ_TRY_VOID(require_canonical_uuid(sender_device));
  QZ_TRY_VOID(require_safe_integer(key_epoch, "key epoch"));
  QZ_TRY(Key32 peer, decode_key_32(peer_public_key, "recipient public key"));
  std::optional<Key32> shared = x25519_shared_secret(own_wrapping_secret, peer.bytes());
  // An empty result means the agreement was refused. The text says "recipient" even when the
  // opener calls this with the sender's key.
  if (!shared) return fail(std::string("Task-sync recipient public key is invalid."));
  const json::Object salt_header{{"key_epoch", key_epoch},
                                 {"project", project},
                                 {"recipient_device", recipient_device},
                                 {"sender_device", sender_device},
                                 {"v", 1}};
  QZ_TRY(std::string canonical, canonicalize_task_sync_header(salt_header));
  const Sha256 salt = sha256(std::string(kEnvelopeSaltLabel) + canonical);
  return hkdf_sha256_32(shared->bytes(), salt, kEnvelopeKeyInfoLabel);
}

Result<SecretText, std::string> build_key_envelope_plaintext(std::string_view project, std::uint64_t key_epoch,
                                                             std::string_view recipient_device,
                                                             std::string_view sender_device, const Key32& epoch_key) {
  QZ_TRY_VOID(require_canonical_uuid(project));
  QZ_TRY_VOID(require_safe_integer(key_epoch, "key epoch"));
  QZ_TRY_VOID(require_canonical_uuid(recipient_device));
  QZ_TRY_VOID(require_canonical_uuid(sender_device));
  // Comparing the texts is enough because both have just passed the canonical check, which leaves
  // one spelling for each UUID.
  if (recipient_device == sender_device) {
    return fail(std::string("A task-board epoch key cannot be sent to the same device."));
  }
  SecretText encoded_key(base64url_encode(epoch_key.bytes()));
  json::Object plaintext{{"epoch_key", encoded_key.text()},
                         {"key_epoch", key_epoch},
                         {"kind", "key-envelope"},
                         {"project", project},
                         {"recipient_device", recipient_device},
                         {"sender_device", sender_device},
                         {"v", 1}};
  // The result is held instead of returned through QZ_TRY, because the JSON object still contains
  // a copy of the encoded key. That copy has to be wiped on the failure path too, so the wipe
  // comes before the result is looked at.
  auto canonical = canonicalize_task_sync_header(plaintext);
  // The key was inserted a few lines above as a string, so neither the lookup nor the string
  // access can come back empty. The pointer refers to the object's own storage, which is what has
  // to be overwritten.
  std::string* held = plaintext.find("epoch_key")->as_string();
  wipe_secret(held->data(), held->size());
  if (!canonical.has_value()) return fail(std::string("Could not canonicalize the encrypted task-board key envelope."));
  return SecretText(std::move(*canonical));
}

// The arguments are what the caller expects, not hints: the plaintext must repeat each of them
// exactly. The checks run from encoding to structure to bindings, and a decoding failure is
// replaced by one fixed text, so parser details about the secret content do not reach the caller.
Result<Key32, std::string> open_key_envelope_plaintext(std::string_view plaintext, std::string_view project,
                                                       std::uint64_t key_epoch, std::string_view recipient_device,
                                                       std::string_view sender_device) {
  if (!is_valid_utf8(plaintext)) return fail(std::string("The decrypted task-board key envelope is not UTF-8."));
  auto read = json::decode_text<KeyEnvelopePlaintext>(plaintext);
  if (!read.has_value()) return fail(std::string("The decrypted task-board key envelope is invalid."));
  const KeyEnvelopePlaintext& record = *read;
  // A plaintext for epoch 4 opened under a header for epoch 5 fails here, even if it was encrypted
  // and signed correctly. The key is decoded only after all six comparisons hold.
  if (record.v != 1 || record.kind != "key-envelope" || record.project != project || record.key_epoch != key_epoch ||
      record.recipient_device != recipient_device || record.sender_device != sender_device) {
    return fail(std::string("The decrypted task-board key envelope has unexpected bindings."));
  }
  return decode_key_32(record.epoch_key, "epoch key");
}

Result<std::string, std::string> key_envelope_signing_message(json::Object header_fields,
                                                              std::string_view ciphertext_hash) {
  // The decoded bytes are dropped; this only proves that the hash text is a well-formed 32-byte
  // value. The text itself is what goes into the signed message.
  QZ_TRY_VOID(decode_key_32(ciphertext_hash, "ciphertext hash"));
  // The fields are a by-value parameter, so the addition stays local. The name must match on both
  // sides, since it becomes part of the signed bytes.
  header_fields.insert_or_assign("ciphertext_sha256", std::string(ciphertext_hash));
  auto canonical = canonicalize_task_sync_header(header_fields);
  if (!canonical.has_value()) return fail(header_failure());
  return std::string(kEnvelopeSignatureLabel) + *canonical;
}

Result<std::string, std::string> sign_key_envelope(const Key32& signing_seed, const KeyEnvelopeHeader& header,
                                                   std::string_view ciphertext_hash) {
  // An invalid header fails here, before the signing seed is used.
  QZ_TRY(json::Object fields, key_envelope_header_fields(header));
  QZ_TRY(std::string message, key_envelope_signing_message(std::move(fields), ciphertext_hash));
  return base64url_encode(ed25519_sign(signing_seed, message));
}

// The message is rebuilt from the verifier's own header and never taken from the sender. A
// signature made for another board, epoch or device pair therefore does not verify. The arguments
// are checked for form first, so a malformed key or signature gets its own text, while a
// well-formed mismatch gets the general one.
Result<void, std::string> verify_task_sync_signature(std::string_view signing_public_key,
                                                     const KeyEnvelopeHeader& header, std::string_view ciphertext_hash,
                                                     std::string_view signature) {
  QZ_TRY(json::Object fields, key_envelope_header_fields(header));
  QZ_TRY(Key32 key, decode_key_32(signing_public_key, "signing public key"));
  if (!is_valid_ed25519_public_key(key.bytes())) return fail(std::string("Task-sync signing public key is invalid."));
  QZ_TRY(std::string signature_bytes, decode_task_sync_base64url(signature, "signature"));
  // The fixed-size span below is built from a raw pointer and would read past the string if fewer
  // than 64 bytes were there.
  if (signature_bytes.size() != 64) return fail(std::string("Task-sync signature must be exactly 64 bytes."));
  QZ_TRY(std::string message, key_envelope_signing_message(std::move(fields), ciphertext_hash));
  const auto* raw = reinterpret_cast<const unsigned char*>(signature_bytes.data());
  if (!ed25519_verify(key.bytes(), std::span<const unsigned char, 64>(raw, 64), message)) {
    return fail(std::string("Task-sync signature verification failed."));
  }
  return {};
}

Result<SealedKeyEnvelope, std::string> seal_epoch_key_envelope(const Key32& own_wrapping_secret,
                                                               const Key32& own_signing_seed,
                                                               std::string_view recipient_wrapping_public_key,
                                                               const KeyEnvelopeHeader& header,
                                                               const Key32& epoch_key) {
  // This also validates the identifiers and the epoch. The schema is first checked when the
  // associated data is built, still before anything is encrypted.
  QZ_TRY(Key32 envelope_key, derive_envelope_key(own_wrapping_secret, recipient_wrapping_public_key, header.project,
                                                 header.key_epoch, header.recipient_device, header.sender_device));
  QZ_TRY(SecretText plaintext, build_key_envelope_plaintext(header.project, header.key_epoch, header.recipient_device,
                                                            header.sender_device, epoch_key));
  QZ_TRY(std::string associated_data, key_envelope_aad(header));
  SealedKeyEnvelope out;
  QZ_TRY(out.frame, seal_task_sync_frame_random_nonce(envelope_key, associated_data, plaintext.text(),
                                                      TaskSyncFrameKind::kKeyEnvelope));
  // The hash covers the Base64url text of the frame, not the decoded bytes, and the opener hashes
  // the same text. It must be set before signing, because the signature reaches the frame only
  // through this hash.
  out.ciphertext_hash = sha256_base64(out.frame);
  QZ_TRY(out.signature, sign_key_envelope(own_signing_seed, header, out.ciphertext_hash));
  return out;
}

Result<Key32, std::string> open_epoch_key_envelope(const Key32& own_wrapping_secret, const EnvelopeSenderKeys& sender,
                                                   const KeyEnvelopeHeader& header, const SealedKeyEnvelope& envelope) {
  QZ_TRY(Key32 claimed_hash, decode_key_32(envelope.ciphertext_hash, "envelope ciphertext hash"));
  // The comparison is between raw digest bytes, not their encoded texts. The temporary digest
  // lives until the end of the full expression, so the view into it stays valid during the
  // comparison.
  if (claimed_hash.view() != std::string_view(reinterpret_cast<const char*>(sha256(envelope.frame).data()), 32)) {
    return fail(std::string("The task-board key envelope ciphertext hash is invalid."));
  }
  // The signature covers the hash text and the step above tied that hash to the frame, so together
  // they bind the frame to the sender's signing key. Without the hash comparison, a valid
  // signature would say nothing about the frame that is opened below.
  QZ_TRY_VOID(
      verify_task_sync_signature(sender.signing_public_key, header, envelope.ciphertext_hash, envelope.signature));
  // The same derivation as in sealing, now with the recipient's secret and the sender's public
  // key. The header is passed unchanged, which keeps the device order in the salt.
  QZ_TRY(Key32 envelope_key, derive_envelope_key(own_wrapping_secret, sender.wrapping_public_key, header.project,
                                                 header.key_epoch, header.recipient_device, header.sender_device));
  QZ_TRY(std::string associated_data, key_envelope_aad(header));
  QZ_TRY(std::string opened,
         open_task_sync_frame(envelope_key, associated_data, envelope.frame, TaskSyncFrameKind::kKeyEnvelope));
  const SecretText plaintext(std::move(opened));
  // Authentication proves which key sealed the text, and this last step proves that the text names
  // the same board, epoch and devices as the header.
  return open_key_envelope_plaintext(plaintext.text(), header.project, header.key_epoch, header.recipient_device,
                                     header.sender_device);
}

}  // namespace qz::remote
