/*
 * Builds the exact bytes that task-sync frames and signatures are bound to, and signs and verifies
 * them. A header is checked, turned into a JSON map and encoded canonically; that text is the
 * associated data. For a signature the ciphertext hash joins the map and a label goes in front.
 * Signing and verifying build the message through the same helpers, so both sides get the same
 * bytes from the same header. Asset frames follow the same pattern with a smaller map and no
 * signature here.
 */
#include "remote/task_share/engine/signed_headers.hpp"

#include "remote/task_share/crypto/base64url.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/device_keys.hpp"
#include "remote/task_share/crypto/identifiers.hpp"
#include "remote/task_share/crypto/task_sync_labels.hpp"
#include "remote/task_share/engine/engine_internal.hpp"
#include "remote/task_share/engine/operation_check.hpp"

namespace qz::remote {
namespace {

using engine_internal::require_rule;

// Keeps the order and any duplicates of the input, so the order of the references is part of the
// bytes that get signed.
json::Array string_array(const std::vector<std::string>& texts) {
  json::Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(text);
  return out;
}

// Feeds both the associated data and the signing message. Renaming, adding or dropping a key
// changes both, so frames already sealed would no longer open and signatures already made would no
// longer verify. The fixed "v" is separate from the header's own schema field, though the header
// check holds that to 2 as well.
json::Object operation_map(const TaskSyncV2OperationHeader& h) {
  return json::Object{{"actor_device", h.actor_device},
                      {"actor_seq", h.actor_seq},
                      {"asset_refs", string_array(h.asset_refs)},
                      {"generation", h.generation},
                      {"key_epoch", h.key_epoch},
                      {"op_class", h.op_class},
                      {"op_id", h.op_id},
                      {"project", h.project},
                      {"schema", h.schema},
                      {"v", 2}};
}

json::Object snapshot_map(const TaskSyncV2SnapshotHeader& h) {
  return json::Object{{"asset_refs", string_array(h.asset_refs)},
                      {"creator_device", h.creator_device},
                      {"high_water", h.high_water},
                      {"key_epoch", h.key_epoch},
                      {"membership_generation", h.membership_generation},
                      {"project", h.project},
                      {"schema", h.schema},
                      {"state_hash", h.state_hash},
                      {"v", 2}};
}

// The hash passes the same check as an asset id before it enters the map. The map is taken by
// value, so the extra key stays out of the map used for associated data.
Result<json::Object, std::string> with_ciphertext_hash(json::Object map, std::string_view ciphertext_hash) {
  QZ_TRY_VOID(check_asset_id(ciphertext_hash));
  map.insert_or_assign("ciphertext_sha256", std::string(ciphertext_hash));
  return map;
}

// Key and signature arrive as text and are decoded and measured first. Text that does not decode,
// or has the wrong length, gives the error of require_rule, and the decoder's own message is
// dropped. The caller's failure text is used only when well-formed input does not verify.
Result<void, std::string> verify_signed_message(std::string_view public_key, std::string_view signature,
                                                std::string_view message, std::string_view failure) {
  auto key = decode_task_sync_base64url(public_key, "signing public key");
  QZ_TRY_VOID(require_rule(key.has_value() && key->size() == 32));
  auto signature_bytes = decode_task_sync_base64url(signature, "signature");
  QZ_TRY_VOID(require_rule(signature_bytes.has_value() && signature_bytes->size() == 64));
  // The length test above must come first: a span of fixed size does no check of its own and would
  // read past a shorter buffer. It also only views the decoded key, which has to stay alive until
  // the verify call.
  const std::span<const unsigned char, 32> key_bytes(reinterpret_cast<const unsigned char*>(key->data()), 32);
  QZ_TRY_VOID(require_rule(is_valid_ed25519_public_key(key_bytes)));
  const std::span<const unsigned char, 64> signed_bytes(reinterpret_cast<const unsigned char*>(signature_bytes->data()),
                                                        64);
  if (!ed25519_verify(key_bytes, signed_bytes, message)) return fail(std::string(failure));
  return {};
}

}  // namespace

// Rules run in a fixed order (identifiers, schema, number ranges, operation class, asset
// references), and the first broken one decides the error.
Result<void, std::string> check_operation_header(const TaskSyncV2OperationHeader& h) {
  QZ_TRY_VOID(
      require_rule(is_canonical_uuid(h.project) && is_canonical_uuid(h.op_id) && is_canonical_uuid(h.actor_device)));
  QZ_TRY_VOID(require_rule(h.schema == 2));
  // Generation and key epoch start at 1, while actor_seq has only an upper limit: actor_seq 0
  // passes, generation 0 does not.
  QZ_TRY_VOID(require_rule(h.generation >= 1 && h.key_epoch >= 1 && h.actor_seq <= kLargestTaskSyncInteger &&
                           h.generation <= kLargestTaskSyncInteger && h.key_epoch <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(is_operation_class(h.op_class)));
  return check_asset_reference_list(h.asset_refs);
}

// Follows the operation check, with the state hash tested like an asset id and no operation class.
// A high_water of 0 is accepted, since only its upper limit is tested.
Result<void, std::string> check_snapshot_header(const TaskSyncV2SnapshotHeader& h) {
  QZ_TRY_VOID(require_rule(is_canonical_uuid(h.project) && is_canonical_uuid(h.creator_device)));
  QZ_TRY_VOID(check_asset_id(h.state_hash));
  QZ_TRY_VOID(require_rule(h.schema == 2));
  QZ_TRY_VOID(
      require_rule(h.membership_generation >= 1 && h.key_epoch >= 1 && h.high_water <= kLargestTaskSyncInteger &&
                   h.membership_generation <= kLargestTaskSyncInteger && h.key_epoch <= kLargestTaskSyncInteger));
  return check_asset_reference_list(h.asset_refs);
}

// The check comes before the encoding, so associated data is not produced for a malformed header.
Result<std::string, std::string> operation_associated_data(const TaskSyncV2OperationHeader& header) {
  QZ_TRY_VOID(check_operation_header(header));
  return encode_canonical_json(json::Value(operation_map(header)));
}

Result<std::string, std::string> snapshot_associated_data(const TaskSyncV2SnapshotHeader& header) {
  QZ_TRY_VOID(check_snapshot_header(header));
  return encode_canonical_json(json::Value(snapshot_map(header)));
}

// Starts from the same map as the associated data and adds the hash, so the signature covers every
// header field as well as the ciphertext.
Result<json::Object, std::string> operation_signing_map(const TaskSyncV2OperationHeader& header,
                                                        std::string_view ciphertext_hash) {
  QZ_TRY_VOID(check_operation_header(header));
  return with_ciphertext_hash(operation_map(header), ciphertext_hash);
}

Result<json::Object, std::string> snapshot_signing_map(const TaskSyncV2SnapshotHeader& header,
                                                       std::string_view ciphertext_hash) {
  QZ_TRY_VOID(check_snapshot_header(header));
  return with_ciphertext_hash(snapshot_map(header), ciphertext_hash);
}

// The label is put directly before the JSON with no separator: label "L" and a map holding only v
// = 2 give L{"v":2}. Operations and snapshots each pass their own label constant.
Result<std::string, std::string> signing_message(std::string_view label, const json::Object& map) {
  QZ_TRY(std::string canonical, encode_canonical_json(json::Value(map)));
  return std::string(label) + canonical;
}

// Signs the message that verify_task_operation_signature rebuilds. A change to the map or the
// label here must be made there too, or new signatures stop verifying.
Result<std::string, std::string> sign_task_operation(const Key32& signing_seed, const TaskSyncV2OperationHeader& header,
                                                     std::string_view ciphertext_hash) {
  QZ_TRY(json::Object map, operation_signing_map(header, ciphertext_hash));
  QZ_TRY(std::string message, signing_message(kOperationSignatureLabel, map));
  return base64url_encode(ed25519_sign(signing_seed, message));
}

Result<std::string, std::string> sign_board_snapshot(const Key32& signing_seed, const TaskSyncV2SnapshotHeader& header,
                                                     std::string_view ciphertext_hash) {
  QZ_TRY(json::Object map, snapshot_signing_map(header, ciphertext_hash));
  QZ_TRY(std::string message, signing_message(kSnapshotSignatureLabel, map));
  return base64url_encode(ed25519_sign(signing_seed, message));
}

// Rebuilds the message from the header and hash, so a change to either makes the signature fail.
// It sees the hash and not the frame, so the caller has to establish that the hash belongs to the
// frame at hand.
Result<void, std::string> verify_task_operation_signature(std::string_view public_key,
                                                          const TaskSyncV2OperationHeader& header,
                                                          std::string_view ciphertext_hash,
                                                          std::string_view signature) {
  QZ_TRY(json::Object map, operation_signing_map(header, ciphertext_hash));
  QZ_TRY(std::string message, signing_message(kOperationSignatureLabel, map));
  return verify_signed_message(public_key, signature, message, "Task-sync-v2 signature verification failed.");
}

// The snapshot counterpart, with the snapshot map, label and failure text. The header and hash are
// checked before the public key is even decoded.
Result<void, std::string> verify_snapshot_signature(std::string_view public_key, const TaskSyncV2SnapshotHeader& header,
                                                    std::string_view ciphertext_hash, std::string_view signature) {
  QZ_TRY(json::Object map, snapshot_signing_map(header, ciphertext_hash));
  QZ_TRY(std::string message, signing_message(kSnapshotSignatureLabel, map));
  return verify_signed_message(public_key, signature, message, "Task-sync-v2 snapshot signature verification failed.");
}

Result<std::string, std::string> asset_frame_associated_data(std::string_view project, std::uint64_t key_epoch,
                                                             std::string_view source_id, std::string_view kind,
                                                             std::optional<std::uint64_t> ordinal) {
  QZ_TRY_VOID(require_rule(is_canonical_uuid(project) && is_canonical_uuid(source_id)));
  QZ_TRY_VOID(require_rule(key_epoch >= 1 && key_epoch <= kLargestTaskSyncInteger));
  QZ_TRY_VOID(require_rule(kind == "image" || kind == "manifest" || kind == "attachment"));
  json::Object map{{"key_epoch", key_epoch}, {"kind", kind}, {"project", project}, {"source_id", source_id}, {"v", 2}};
  // Without an ordinal the key is left out altogether, so ordinal 0 and no ordinal give different
  // associated data.
  if (ordinal) map.insert_or_assign("ordinal", *ordinal);
  return encode_canonical_json(json::Value(std::move(map)));
}

// The associated data ties a chunk to its project, epoch, source, kind and place. A chunk sealed
// as ordinal 3 therefore does not open as ordinal 4.
Result<std::string, std::string> seal_asset_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view source_id,
                                                  std::string_view kind, std::uint64_t ordinal,
                                                  std::string_view plaintext) {
  QZ_TRY(std::string associated_data, asset_frame_associated_data(project, key_epoch, source_id, kind, ordinal));
  return seal_board_frame(epoch_key, project, key_epoch, associated_data, plaintext, TaskSyncFrameKind::kData);
}

// Rebuilds the associated data from the arguments, so they must equal the ones given when the
// chunk was sealed. The frame kind has to match as well, which is why both functions name kData.
Result<std::string, std::string> open_asset_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view source_id,
                                                  std::string_view kind, std::uint64_t ordinal,
                                                  std::string_view frame_text) {
  QZ_TRY(std::string associated_data, asset_frame_associated_data(project, key_epoch, source_id, kind, ordinal));
  return open_board_frame(epoch_key, project, key_epoch, associated_data, frame_text, TaskSyncFrameKind::kData);
}

}  // namespace qz::remote
