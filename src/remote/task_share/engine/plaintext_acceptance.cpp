/*
 * Turns decrypted text into checked records and seals or opens the asset manifest's frame. Text
 * passes the canonical check before it is decoded, and a decoded record must satisfy its own rules
 * before it is compared with what was announced for it: a header, or the board and epoch the
 * caller asked for. Asset references are recomputed from the content instead of being taken from
 * the header. Functions here return either a complete record, state or text, or an error.
 */
#include "remote/task_share/engine/plaintext_acceptance.hpp"

#include "core/json/codec.hpp"
#include "core/utf8.hpp"
#include "remote-core/canonical_json_check.hpp"
#include "remote/task_share/crypto/board_frames.hpp"
#include "remote/task_share/crypto/digests.hpp"
#include "remote/task_share/crypto/frames.hpp"
#include "remote/task_share/engine/engine_internal.hpp"
#include "remote/task_share/engine/operation_check.hpp"

namespace qz::remote {
namespace {

using engine_internal::require_rule;

// The closed schema is a set of keys: a record (the task inside an operation
// included) written as an array of its values is no plaintext of it.
template <class Record>
Result<Record, std::string> read_record(std::string_view plaintext) {
  // Must come before decoding, so that the decoder is not run on text that is oversized or not
  // canonical.
  QZ_TRY_VOID(check_canonical_plaintext(plaintext));
  auto record = json::decode_text<Record>(plaintext, {.record_forms = json::RecordForms::kObjectsOnly});
  // The decoder's own error is dropped in favour of the common text, so callers cannot tell a
  // malformed field from another broken rule.
  if (!record.has_value()) return fail(closed_schema_error());
  return std::move(*record);
}

}  // namespace

Result<void, std::string> check_canonical_plaintext(std::string_view plaintext) {
  // The length test costs nothing and comes first, so oversized text is refused without being
  // scanned; the JSON pass then works on text already known to be valid UTF-8.
  QZ_TRY_VOID(require_rule(plaintext.size() <= kLargestFramePlaintext));
  QZ_TRY_VOID(require_rule(is_valid_utf8(plaintext)));
  return require_rule(remote_core::is_canonical_json_text(plaintext, remote_core::NumberPolicy::kSafeUnsigned));
}

Result<TaskSyncV2Snapshot, std::string> read_snapshot_plaintext(std::string_view plaintext) {
  return read_record<TaskSyncV2Snapshot>(plaintext);
}

Result<TaskSyncV2BoardState, std::string> accept_snapshot(const TaskSyncV2Snapshot& snapshot,
                                                          const TaskSyncV2SnapshotHeader& header) {
  // Building the state also enforces the snapshot's rules, which the shortened encoding further
  // down depends on. Moving that encoding ahead of this step would hash a snapshot whose rules had
  // not been tested.
  QZ_TRY(TaskSyncV2BoardState state, build_board_state(snapshot));
  QZ_TRY_VOID(require_rule(snapshot.project == header.project && snapshot.high_water == header.high_water &&
                           snapshot.membership_generation == header.membership_generation &&
                           snapshot.key_epoch == header.key_epoch && snapshot.schema == header.schema));
  // The state was built from this very snapshot just above, so its rules
  // hold: only the canonical bytes are left to hash.
  QZ_TRY(std::string canonical, engine_internal::encode_checked_snapshot(snapshot));
  // The digest is taken over the re-encoded snapshot, so it also covers a snapshot handed in as a
  // record without its text.
  QZ_TRY_VOID(require_rule(sha256_base64(canonical) == header.state_hash));
  QZ_TRY(std::vector<std::string> asset_refs, collect_snapshot_asset_refs(snapshot));
  // Vectors are compared whole, so the same references in another order, or with one repeated, do
  // not match.
  QZ_TRY_VOID(require_rule(asset_refs == header.asset_refs));
  return state;
}

Result<TaskSyncV2BoardState, std::string> parse_snapshot_plaintext(std::string_view plaintext,
                                                                   const TaskSyncV2SnapshotHeader& header) {
  QZ_TRY(TaskSyncV2Snapshot snapshot, read_snapshot_plaintext(plaintext));
  // The canonical check happened while reading; calling the acceptance directly skips it, since
  // that function sees a record and not the text.
  return accept_snapshot(snapshot, header);
}

Result<TaskSyncV2Event, std::string> parse_operation_plaintext(std::string_view plaintext,
                                                               const TaskSyncV2OperationHeader& header) {
  QZ_TRY(TaskSyncV2Event event, read_record<TaskSyncV2Event>(plaintext));
  // The event must be valid by itself before the header counts, so a matching header cannot rescue
  // a broken record.
  QZ_TRY_VOID(check_operation_event(event));
  // Ties the plaintext to the values announced beside it: an event saying sequence 12 under a
  // header saying 11 is refused even though both are well formed.
  QZ_TRY_VOID(require_rule(event.project == header.project && event.op_id == header.op_id &&
                           event.actor_device == header.actor_device && event.actor_seq == header.actor_seq &&
                           event.generation == header.generation && event.key_epoch == header.key_epoch &&
                           event.schema == header.schema && event.op_class == header.op_class));
  QZ_TRY(std::vector<std::string> asset_refs, collect_operation_asset_refs(event));
  QZ_TRY_VOID(require_rule(asset_refs == header.asset_refs));
  return event;
}

Result<std::string, std::string> seal_asset_manifest(const Key32& epoch_key, const TaskSyncV2AssetManifest& manifest) {
  QZ_TRY(std::string associated_data,
         asset_frame_associated_data(manifest.project, manifest.key_epoch, manifest.project, "manifest", std::nullopt));
  // The manifest check returns the canonical text on success, so what gets sealed is what was
  // checked.
  QZ_TRY(std::string plaintext, check_asset_manifest(manifest));
  return seal_board_frame(epoch_key, manifest.project, manifest.key_epoch, associated_data, plaintext,
                          TaskSyncFrameKind::kData);
}

Result<TaskSyncV2AssetManifest, std::string> open_asset_manifest(const Key32& epoch_key, std::string_view project,
                                                                 std::uint64_t key_epoch, std::string_view frame_text) {
  // Built from the caller's board and epoch, where sealing used the manifest's own fields. Both
  // sides must compose it alike, so a change to one call has to be made in the other.
  QZ_TRY(std::string associated_data,
         asset_frame_associated_data(project, key_epoch, project, "manifest", std::nullopt));
  QZ_TRY(std::string plaintext,
         open_board_frame(epoch_key, project, key_epoch, associated_data, frame_text, TaskSyncFrameKind::kData));
  QZ_TRY(TaskSyncV2AssetManifest manifest, read_record<TaskSyncV2AssetManifest>(plaintext));
  // Called for its rules alone; the text it returns is not needed here.
  QZ_TRY_VOID(check_asset_manifest(manifest));
  // The manifest names its own board and epoch, and these must equal the ones requested before the
  // caller receives it.
  QZ_TRY_VOID(require_rule(manifest.project == project && manifest.key_epoch == key_epoch));
  return manifest;
}

}  // namespace qz::remote
