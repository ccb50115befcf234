#pragma once
// The rows of the task-sync journal: the envelope of one signed operation
// (the same in the outbox and the inbox), an inbox entry as read back, a
// board's cursor and its last verified state. The store treats ciphertext,
// hash and signature as opaque texts.

#include <cstdint>
#include <string>

namespace qz::remote {

struct QueuedTaskSyncOperation {
  std::string shared_project_id;
  std::string operation_id;
  std::string actor_device_id;
  std::string operation_class;
  std::string ciphertext;
  std::string ciphertext_hash;
  std::string signature;
  std::string asset_refs_json = "[]";
  std::int64_t actor_sequence = 0;
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
  std::int64_t schema_version = 2;
  friend bool operator==(const QueuedTaskSyncOperation&, const QueuedTaskSyncOperation&) = default;
};

struct TaskSyncInboxEntry {
  std::int64_t server_sequence = 0;
  QueuedTaskSyncOperation operation;
};

// downloaded >= applied >= acknowledged >= 0; none ever decreases but when a
// whole board state older than the applied mark is installed. A board
// without a row has {id, 0, 0, 0, 0}.
struct TaskSyncCursor {
  std::string shared_project_id;
  std::int64_t downloaded_high_water = 0;
  std::int64_t applied_high_water = 0;
  std::int64_t acknowledged_high_water = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const TaskSyncCursor&, const TaskSyncCursor&) = default;
};

struct TaskSyncReconstructionState {
  std::string shared_project_id;
  std::string canonical_state;
  std::int64_t high_water = 0;
  std::int64_t membership_generation = 0;
  std::int64_t key_epoch = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const TaskSyncReconstructionState&, const TaskSyncReconstructionState&) = default;
};

}  // namespace qz::remote
