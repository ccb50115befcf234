/*
 * Declares each JSON body as a plain struct and pairs it with a RecordTraits specialisation that
 * ties the JSON keys to its members. An upload fills a request struct, encodes it with
 * json::encode_text and gets its reply as the receipt struct of the same family and step. A member
 * without an entry in the fields tuple has no link to the JSON, so a new member needs both
 * changes. The reply types set deny_unknown_fields; the request types, which the upload code only
 * encodes, leave it out.
 */
#pragma once
// The wires of encrypted task assets: the upload bodies of the three
// families (a board's own asset store, the staging of a board about to be
// created, the staging of a key rotation) with the cloud's closed receipts,
// and the manifest and chunk replies of a download.

#include <cstdint>
#include <string>

#include "core/json/json.hpp"

namespace qz::remote {

// Creation staging sends no membership generation or key epoch, and the device goes under
// task_sync_device_id instead of device_id. send_chunk fills the members by position, so their
// order matters.
struct StagedAssetChunkRequest {
  std::string task_sync_device_id;
  std::string ciphertext;
  std::string ciphertext_sha256;
  std::string idempotency_key;
};

// send_finalize puts the asset id in manifest_ciphertext_sha256, since the id is that digest, and
// the number of chunk frames in chunk_count.
struct StagedAssetFinalizeRequest {
  std::string task_sync_device_id;
  std::string manifest_ciphertext;
  std::string manifest_ciphertext_sha256;
  std::uint64_t chunk_count = 0;
  std::string idempotency_key;
};

// Shared by a board's own store and a rotation; the path and the label inside the idempotency key
// tell the two apart. The two counters come from AssetUploadTarget.
struct AssetChunkRequest {
  std::string device_id;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::string ciphertext;
  std::string ciphertext_sha256;
  std::string idempotency_key;
};

// The two counters are neighbours of one type, so swapping them here without changing
// send_finalize would compile and send each under the other's key.
struct AssetFinalizeRequest {
  std::string device_id;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::string manifest_ciphertext;
  std::string manifest_ciphertext_sha256;
  std::uint64_t chunk_count = 0;
  std::string idempotency_key;
};

// accepted starts as false, so a receipt counts as a refusal until the cloud says otherwise.
// idempotent takes no part in the upload's checks.
struct TaskSyncV2AssetChunkUploadedWire {
  bool accepted = false;
  bool idempotent = false;
};

// The upload requires state "finalized" here, along with the id and chunk count it sent.
struct TaskSyncV2AssetFinalizedWire {
  std::string asset_id;
  std::string state;
  std::uint64_t chunk_count = 0;
  bool idempotent = false;
};

// Both added texts are checked by send_chunk: expires_at must not be blank, and
// task_sync_device_id must equal the sending device.
struct TaskSyncV2DirectCreateAssetChunkUploadedWire {
  bool accepted = false;
  bool idempotent = false;
  std::string expires_at;
  std::string task_sync_device_id;
};

// The receipt with the most checks: id, state "staged", chunk count, a non-blank expiry and the
// sending device must all fit.
struct TaskSyncV2DirectCreateAssetFinalizedWire {
  std::string asset_id;
  std::string state;
  std::uint64_t chunk_count = 0;
  bool idempotent = false;
  std::string expires_at;
  std::string task_sync_device_id;
};

struct TaskSyncV2RotationStageChunkUploadedWire {
  bool accepted = false;
  bool idempotent = false;
  std::string expires_at;
};

// Needs the state "staged" like creation staging, but has no device id to compare.
struct TaskSyncV2RotationStageFinalizedWire {
  std::string asset_id;
  std::string state;
  std::uint64_t chunk_count = 0;
  bool idempotent = false;
  std::string expires_at;
};

// In an upload manifest_ciphertext_sha256 carries the same value as the asset id; this reply keeps
// both as separate members.
struct TaskSyncV2AssetManifestWire {
  std::string asset_id;
  std::string manifest_ciphertext;
  std::string manifest_ciphertext_sha256;
  std::uint64_t chunk_count = 0;
};

// Names both its asset and its ordinal, so a reply can be matched with the chunk that was asked
// for; the uploads count ordinals from 0.
struct TaskSyncV2AssetChunkWire {
  std::string asset_id;
  std::uint64_t chunk_ordinal = 0;
  std::string ciphertext;
  std::string ciphertext_sha256;
};

}  // namespace qz::remote

namespace qz::json {

// The strings given to field are the keys on the wire, so renaming a member leaves the JSON alone,
// while changing a string changes what the cloud receives.
template <>
struct RecordTraits<remote::StagedAssetChunkRequest> {
  using R = remote::StagedAssetChunkRequest;
  static constexpr std::string_view name = "StagedAssetChunkRequest";
  static constexpr auto fields =
      std::make_tuple(field("task_sync_device_id", &R::task_sync_device_id), field("ciphertext", &R::ciphertext),
                      field("ciphertext_sha256", &R::ciphertext_sha256), field("idempotency_key", &R::idempotency_key));
};

template <>
struct RecordTraits<remote::StagedAssetFinalizeRequest> {
  using R = remote::StagedAssetFinalizeRequest;
  static constexpr std::string_view name = "StagedAssetFinalizeRequest";
  static constexpr auto fields = std::make_tuple(
      field("task_sync_device_id", &R::task_sync_device_id), field("manifest_ciphertext", &R::manifest_ciphertext),
      field("manifest_ciphertext_sha256", &R::manifest_ciphertext_sha256), field("chunk_count", &R::chunk_count),
      field("idempotency_key", &R::idempotency_key));
};

template <>
struct RecordTraits<remote::AssetChunkRequest> {
  using R = remote::AssetChunkRequest;
  static constexpr std::string_view name = "AssetChunkRequest";
  static constexpr auto fields =
      std::make_tuple(field("device_id", &R::device_id), field("membership_generation", &R::membership_generation),
                      field("key_epoch", &R::key_epoch), field("ciphertext", &R::ciphertext),
                      field("ciphertext_sha256", &R::ciphertext_sha256), field("idempotency_key", &R::idempotency_key));
};

template <>
struct RecordTraits<remote::AssetFinalizeRequest> {
  using R = remote::AssetFinalizeRequest;
  static constexpr std::string_view name = "AssetFinalizeRequest";
  static constexpr auto fields =
      std::make_tuple(field("device_id", &R::device_id), field("membership_generation", &R::membership_generation),
                      field("key_epoch", &R::key_epoch), field("manifest_ciphertext", &R::manifest_ciphertext),
                      field("manifest_ciphertext_sha256", &R::manifest_ciphertext_sha256),
                      field("chunk_count", &R::chunk_count), field("idempotency_key", &R::idempotency_key));
};

// As a closed record this takes no key beyond the listed ones, so a field added by the cloud needs
// an entry here before the reply can be read.
template <>
struct RecordTraits<remote::TaskSyncV2AssetChunkUploadedWire> {
  using R = remote::TaskSyncV2AssetChunkUploadedWire;
  static constexpr std::string_view name = "TaskSyncV2AssetChunkUploadedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("accepted", &R::accepted), field("idempotent", &R::idempotent));
};

template <>
struct RecordTraits<remote::TaskSyncV2AssetFinalizedWire> {
  using R = remote::TaskSyncV2AssetFinalizedWire;
  static constexpr std::string_view name = "TaskSyncV2AssetFinalizedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("asset_id", &R::asset_id), field("state", &R::state), field("chunk_count", &R::chunk_count),
                      field("idempotent", &R::idempotent));
};

// expires_at and task_sync_device_id must be listed because the record is closed; the plain board
// receipt, which lacks them, could not stand in for this one.
template <>
struct RecordTraits<remote::TaskSyncV2DirectCreateAssetChunkUploadedWire> {
  using R = remote::TaskSyncV2DirectCreateAssetChunkUploadedWire;
  static constexpr std::string_view name = "TaskSyncV2DirectCreateAssetChunkUploadedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("accepted", &R::accepted), field("idempotent", &R::idempotent),
                      field("expires_at", &R::expires_at), field("task_sync_device_id", &R::task_sync_device_id));
};

template <>
struct RecordTraits<remote::TaskSyncV2DirectCreateAssetFinalizedWire> {
  using R = remote::TaskSyncV2DirectCreateAssetFinalizedWire;
  static constexpr std::string_view name = "TaskSyncV2DirectCreateAssetFinalizedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("asset_id", &R::asset_id), field("state", &R::state), field("chunk_count", &R::chunk_count),
                      field("idempotent", &R::idempotent), field("expires_at", &R::expires_at),
                      field("task_sync_device_id", &R::task_sync_device_id));
};

template <>
struct RecordTraits<remote::TaskSyncV2RotationStageChunkUploadedWire> {
  using R = remote::TaskSyncV2RotationStageChunkUploadedWire;
  static constexpr std::string_view name = "TaskSyncV2RotationStageChunkUploadedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(field("accepted", &R::accepted), field("idempotent", &R::idempotent),
                                                 field("expires_at", &R::expires_at));
};

template <>
struct RecordTraits<remote::TaskSyncV2RotationStageFinalizedWire> {
  using R = remote::TaskSyncV2RotationStageFinalizedWire;
  static constexpr std::string_view name = "TaskSyncV2RotationStageFinalizedWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("asset_id", &R::asset_id), field("state", &R::state), field("chunk_count", &R::chunk_count),
                      field("idempotent", &R::idempotent), field("expires_at", &R::expires_at));
};

template <>
struct RecordTraits<remote::TaskSyncV2AssetManifestWire> {
  using R = remote::TaskSyncV2AssetManifestWire;
  static constexpr std::string_view name = "TaskSyncV2AssetManifestWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields = std::make_tuple(
      field("asset_id", &R::asset_id), field("manifest_ciphertext", &R::manifest_ciphertext),
      field("manifest_ciphertext_sha256", &R::manifest_ciphertext_sha256), field("chunk_count", &R::chunk_count));
};

// The ordinal is a key of the body here, while an upload puts it in the path and not in the body.
template <>
struct RecordTraits<remote::TaskSyncV2AssetChunkWire> {
  using R = remote::TaskSyncV2AssetChunkWire;
  static constexpr std::string_view name = "TaskSyncV2AssetChunkWire";
  static constexpr bool deny_unknown_fields = true;
  static constexpr auto fields =
      std::make_tuple(field("asset_id", &R::asset_id), field("chunk_ordinal", &R::chunk_ordinal),
                      field("ciphertext", &R::ciphertext), field("ciphertext_sha256", &R::ciphertext_sha256));
};

}  // namespace qz::json
