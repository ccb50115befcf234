#pragma once
// Single-row reads of the task-sync tables (cursor, inbox operation,
// reconstruction state) for the shared task-board store. The caller gives
// the statement and its parameters and runs them on its own connection,
// inside its lock and transaction; a row is mapped, no row gives nullopt,
// any failure is the wrapper's error for the caller to word.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "remote/store/task_sync_records.hpp"
#include "storage/query/query.hpp"
#include "storage/sql_error.hpp"

namespace qz::remote {

// The rows are the task-sync store's own records: a cursor, an inbox
// operation's envelope, a board's last verified state.
using TaskSyncInboxRow = QueuedTaskSyncOperation;
using ReconstructionStateRow = TaskSyncReconstructionState;

// The select lists the mappers expect, in column order.
inline constexpr std::string_view kTaskSyncCursorSelect =
    "SELECT shared_project_id, downloaded_high_water, applied_high_water, acknowledged_high_water, updated_at FROM "
    "task_sync_cursors WHERE shared_project_id = ?1";
inline constexpr std::string_view kTaskSyncInboxSelect =
    "SELECT shared_project_id, operation_id, actor_device_id, actor_sequence, membership_generation, key_epoch, "
    "schema_version, operation_class, ciphertext, ciphertext_hash, signature, asset_refs_json FROM task_sync_inbox "
    "WHERE shared_project_id = ?1 AND server_sequence = ?2";
inline constexpr std::string_view kReconstructionStateSelect =
    "SELECT shared_project_id, canonical_state, high_water, membership_generation, key_epoch, updated_at FROM "
    "task_sync_reconstruction_state WHERE shared_project_id = ?1";

Result<TaskSyncCursor, storage::SqlError> map_task_sync_cursor_row(const storage::Row& row);
Result<TaskSyncInboxRow, storage::SqlError> map_task_sync_inbox_row(const storage::Row& row);
Result<ReconstructionStateRow, storage::SqlError> map_reconstruction_state_row(const storage::Row& row);

template <class... Args>
Result<std::optional<TaskSyncCursor>, storage::SqlError> read_task_sync_cursor_row(storage::Connection& connection,
                                                                                   std::string_view sql,
                                                                                   const Args&... args) {
  return storage::query_optional_row(connection, sql, map_task_sync_cursor_row, args...);
}

template <class... Args>
Result<std::optional<TaskSyncInboxRow>, storage::SqlError> read_task_sync_inbox_row(storage::Connection& connection,
                                                                                    std::string_view sql,
                                                                                    const Args&... args) {
  return storage::query_optional_row(connection, sql, map_task_sync_inbox_row, args...);
}

template <class... Args>
Result<std::optional<ReconstructionStateRow>, storage::SqlError> read_reconstruction_state_row(
    storage::Connection& connection, std::string_view sql, const Args&... args) {
  return storage::query_optional_row(connection, sql, map_reconstruction_state_row, args...);
}

}  // namespace qz::remote
