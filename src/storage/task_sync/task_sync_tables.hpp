#pragma once
// The task-sync tables that hold a board's rows beside its binding. They are
// tied to it by shared_project_id alone (no foreign keys), so whatever ends
// a board clears each by name, in this order.

#include <array>
#include <string_view>

namespace qz::storage {

inline constexpr std::array<std::string_view, 6> kBoardTaskSyncTables = {
    "task_sync_outbox",          "task_sync_inbox",       "task_sync_cursors", "task_sync_reconstruction_state",
    "task_sync_actor_sequences", "task_sync_device_keys",
};

}  // namespace qz::storage
