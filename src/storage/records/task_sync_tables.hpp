#pragma once
// The task-sync tables that hold a board's rows beside its binding. They are
// tied to it by shared_project_id alone (no foreign keys), so whatever ends
// a board clears each by name, in this order.

#include <array>
#include <string_view>

namespace qz::storage {

inline constexpr std::array<std::string_view, 7> kBoardTaskSyncTables = {
    "task_sync_outbox",          "task_sync_inbox",       "task_sync_cursors",           "task_sync_reconstruction_state",
    "task_sync_actor_sequences", "task_sync_device_keys", "task_sync_pending_rotations",
};

// A board's pending outbox rows written under another (generation, epoch)
// pair than ?2, ?3 can never be sent again: rejected at ?4. Parameters: the
// board, the generation, the key epoch, the time.
inline constexpr std::string_view kRetireRotatedOutboxRows =
    "UPDATE task_sync_outbox SET state = 'rejected', rejection_code = 'epoch_rotated', updated_at = ?4 WHERE "
    "shared_project_id = ?1 AND state = 'pending' AND (membership_generation != ?2 OR key_epoch != ?3)";

}  // namespace qz::storage
