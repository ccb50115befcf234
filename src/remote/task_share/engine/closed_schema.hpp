#pragma once
// The closed collaboration schema of board plaintexts: the value rules of a
// task (with its field writers), of asset references, manifests and
// snapshots, the board state built from a snapshot, and the canonical bytes
// of each record. Every refusal is the one closed-schema text, whatever rule
// failed; the texts of the identifier and Base64url checks are dropped.

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "remote/task_share/records/asset_records.hpp"
#include "remote/task_share/records/board_snapshot.hpp"
#include "remote/task_share/records/operation_records.hpp"
#include "remote/task_share/records/task_projection.hpp"

namespace qz::remote {

inline constexpr std::string_view kClosedSchemaError =
    "Task-sync-v2 plaintext does not satisfy the closed collaboration schema.";
static_assert(kClosedSchemaError.size() == 72);

[[nodiscard]] inline std::string closed_schema_error() { return std::string(kClosedSchemaError); }

// The seventeen versioned task fields, in byte order: the only keys of
// fieldVersions, of a writer map and of a changed-field list.
inline constexpr std::array<std::string_view, 17> kVersionedTaskFields = {
    "completedAt", "completionNote",    "completionPercent",
    "createdAt",   "details",           "mergedInto",
    "needsAction", "ownerMembershipId", "parentTaskId",
    "position",    "sharedAssets",      "spec",
    "status",      "statusChangedAt",   "title",
    "tombstone",   "updatedAt"};

[[nodiscard]] bool is_versioned_task_field(std::string_view name);

// The board state: task id (in byte order) to its state.
using TaskSyncV2BoardState = std::map<std::string, TaskSyncV2StateTask>;

// The canonical text of `value` (integers 0 .. 2^53 - 1 only).
Result<std::string, std::string> encode_canonical_json(const json::Value& value);

// An asset id: canonical Base64url of 32 bytes.
Result<void, std::string> check_asset_id(std::string_view text);

// At most 256 entries, strictly ascending by bytes, each an asset id.
Result<void, std::string> check_asset_reference_list(const std::vector<std::string>& asset_ids);

// One task with its writers: the projection's value rules, then every
// written field has a writer and every writer a non-zero version.
Result<void, std::string> check_task_record(const TaskSyncV2Projection& task, const FieldWriterMap& field_writers);

// The manifest's rules; its canonical text.
Result<std::string, std::string> check_asset_manifest(const TaskSyncV2AssetManifest& manifest);

// The snapshot's rules (counters, count, board id, each task, ascending ids);
// its tasks keyed by id.
Result<TaskSyncV2BoardState, std::string> build_board_state(const TaskSyncV2Snapshot& snapshot);

// The snapshot of `state` under the given counters (v, kind and schema set).
[[nodiscard]] TaskSyncV2Snapshot snapshot_of_state(std::string project, std::uint64_t high_water,
                                                   std::uint64_t membership_generation, std::uint64_t key_epoch,
                                                   const TaskSyncV2BoardState& state);

// The snapshot plaintext: its rules, then its canonical text (at most
// 196568 bytes).
Result<std::string, std::string> canonical_state_bytes(const TaskSyncV2Snapshot& snapshot);

// The digest text of the canonical state bytes.
Result<std::string, std::string> hash_canonical_state(const TaskSyncV2Snapshot& snapshot);

// Every asset id of every task, sorted; an id twice anywhere in the board, or
// more than 256, is refused.
Result<std::vector<std::string>, std::string> collect_snapshot_asset_refs(const TaskSyncV2Snapshot& snapshot);

// The payload task's asset ids in their order, checked as a reference list.
Result<std::vector<std::string>, std::string> collect_operation_asset_refs(const TaskSyncV2Event& event);

}  // namespace qz::remote
