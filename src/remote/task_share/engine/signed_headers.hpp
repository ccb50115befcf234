#pragma once
// The headers that travel in the clear beside an operation or snapshot
// ciphertext: their checks, the associated data of their frames (the header
// map), the signing message (a label, then the header map with the
// ciphertext hash), and the Ed25519 signatures. The header checks run before
// any key work, so a malformed header fails even under a valid signature.
// Asset chunk and manifest frames have associated data of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"

namespace qz::remote {

struct TaskSyncV2OperationHeader {
  std::string project;
  std::string op_id;
  std::string actor_device;
  std::string op_class;
  std::vector<std::string> asset_refs;
  std::uint64_t actor_seq = 0;
  std::uint64_t generation = 0;
  std::uint64_t key_epoch = 0;
  std::uint8_t schema = 2;
};

struct TaskSyncV2SnapshotHeader {
  std::string project;
  std::string creator_device;
  std::string state_hash;
  std::vector<std::string> asset_refs;
  std::uint64_t high_water = 0;
  std::uint64_t membership_generation = 0;
  std::uint64_t key_epoch = 0;
  std::uint8_t schema = 2;
};

// The closed-schema text at the first broken rule.
Result<void, std::string> check_operation_header(const TaskSyncV2OperationHeader& header);
Result<void, std::string> check_snapshot_header(const TaskSyncV2SnapshotHeader& header);

// The associated data of the operation's Data frame and of the snapshot's
// Snapshot frame: the canonical header map.
Result<std::string, std::string> operation_associated_data(const TaskSyncV2OperationHeader& header);
Result<std::string, std::string> snapshot_associated_data(const TaskSyncV2SnapshotHeader& header);

// The header map with `ciphertext_sha256`, after the header check and the
// hash's (closed-schema text when it is not canonical Base64url of 32 bytes).
Result<json::Object, std::string> operation_signing_map(const TaskSyncV2OperationHeader& header,
                                                        std::string_view ciphertext_hash);
Result<json::Object, std::string> snapshot_signing_map(const TaskSyncV2SnapshotHeader& header,
                                                       std::string_view ciphertext_hash);

// `label` followed by the canonical map.
Result<std::string, std::string> signing_message(std::string_view label, const json::Object& map);

// The 86-character signature text.
Result<std::string, std::string> sign_task_operation(const Key32& signing_seed, const TaskSyncV2OperationHeader& header,
                                                     std::string_view ciphertext_hash);
Result<std::string, std::string> sign_board_snapshot(const Key32& signing_seed, const TaskSyncV2SnapshotHeader& header,
                                                     std::string_view ciphertext_hash);

// Success; the closed-schema text for a bad header, hash, key or signature
// text; "Task-sync-v2 signature verification failed." (snapshots: "Task-sync-v2
// snapshot signature verification failed.") when the signature does not hold.
Result<void, std::string> verify_task_operation_signature(std::string_view public_key,
                                                          const TaskSyncV2OperationHeader& header,
                                                          std::string_view ciphertext_hash, std::string_view signature);
Result<void, std::string> verify_snapshot_signature(std::string_view public_key, const TaskSyncV2SnapshotHeader& header,
                                                    std::string_view ciphertext_hash, std::string_view signature);

// {key_epoch, kind, ordinal (when given), project, source_id, v: 2}: the
// associated data of an asset chunk (kind "image" or "attachment") or of a
// manifest (kind "manifest", the board id as source, no ordinal).
Result<std::string, std::string> asset_frame_associated_data(std::string_view project, std::uint64_t key_epoch,
                                                             std::string_view source_id, std::string_view kind,
                                                             std::optional<std::uint64_t> ordinal);

// One asset chunk under the board's epoch key and a fresh nonce, and its
// opening; the frame's own texts pass through.
Result<std::string, std::string> seal_asset_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view source_id,
                                                  std::string_view kind, std::uint64_t ordinal,
                                                  std::string_view plaintext);
Result<std::string, std::string> open_asset_frame(const Key32& epoch_key, std::string_view project,
                                                  std::uint64_t key_epoch, std::string_view source_id,
                                                  std::string_view kind, std::uint64_t ordinal,
                                                  std::string_view frame_text);

}  // namespace qz::remote
