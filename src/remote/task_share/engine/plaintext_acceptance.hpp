#pragma once
// Accepting a decrypted board plaintext, in this order: size (at most 196568
// bytes, before anything is parsed), UTF-8, one JSON value, byte equality
// with its canonical re-encoding, the record's reader, the record's rules,
// agreement with the header that travelled beside the ciphertext. Every
// failure is the one closed-schema text (a frame that does not open keeps the
// frame's own text), and nothing of a refused plaintext is used.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/task_share/crypto/secret_bytes.hpp"
#include "remote/task_share/engine/closed_schema.hpp"
#include "remote/task_share/engine/signed_headers.hpp"
#include "remote/task_share/records/asset_records.hpp"
#include "remote/task_share/records/board_snapshot.hpp"
#include "remote/task_share/records/operation_records.hpp"

namespace qz::remote {

// The first four steps: size, UTF-8, one JSON value, and that value's
// canonical text equal to the plaintext (decided in one pass over the text;
// the record is then read straight from it).
Result<void, std::string> check_canonical_plaintext(std::string_view plaintext);

// A canonical snapshot plaintext read as its record, nothing more checked.
Result<TaskSyncV2Snapshot, std::string> read_snapshot_plaintext(std::string_view plaintext);
// A snapshot agreeing with its header in board, counters, schema, state hash
// and asset references; its board state.
Result<TaskSyncV2BoardState, std::string> accept_snapshot(const TaskSyncV2Snapshot& snapshot,
                                                          const TaskSyncV2SnapshotHeader& header);
// Both steps.
Result<TaskSyncV2BoardState, std::string> parse_snapshot_plaintext(std::string_view plaintext,
                                                                   const TaskSyncV2SnapshotHeader& header);

// An operation agreeing with its header in its eight header values and its
// asset references.
Result<TaskSyncV2Event, std::string> parse_operation_plaintext(std::string_view plaintext,
                                                               const TaskSyncV2OperationHeader& header);

// The manifest's canonical text sealed in a Data frame under the manifest
// associated data (the board as source, no ordinal).
Result<std::string, std::string> seal_asset_manifest(const Key32& epoch_key, const TaskSyncV2AssetManifest& manifest);

// The manifest of a frame of board `project` and `key_epoch`.
Result<TaskSyncV2AssetManifest, std::string> open_asset_manifest(const Key32& epoch_key, std::string_view project,
                                                                 std::uint64_t key_epoch, std::string_view frame_text);

}  // namespace qz::remote
