#pragma once
// The task-sync journal of the main database: each board's cursor, the
// inbox of operations pulled from the cloud, the outbox of this device's
// operations, the actor sequence numbers this device hands out, and the
// board's last verified state. Every operation holds the database lock for
// its whole run; failures are DatabaseError sentences. Argument checks come
// before the database is touched.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "remote/store/task_sync_records.hpp"

namespace qz::storage {
class Database;
class Connection;
}  // namespace qz::storage

namespace qz::remote {

inline constexpr std::int64_t kMaxTaskSyncPage = 100;

[[nodiscard]] Result<TaskSyncCursor> load_task_sync_cursor(storage::Database& database,
                                                           std::string_view shared_project_id);

// Read, checks and write under one lock hold: the downloaded mark never
// moves back ("Task-sync cursor cannot move backwards."), a given applied
// mark lies in [applied, downloaded], a given acknowledged mark in
// [acknowledged, applied].
[[nodiscard]] Result<TaskSyncCursor> advance_task_sync_cursor(
    storage::Database& database, std::string_view shared_project_id, std::int64_t downloaded,
    std::optional<std::int64_t> applied, std::optional<std::int64_t> acknowledged, std::int64_t now);
// The same with the stored downloaded and applied marks.
[[nodiscard]] Result<TaskSyncCursor> acknowledge_task_sync_cursor(storage::Database& database,
                                                                  std::string_view shared_project_id,
                                                                  std::int64_t acknowledged, std::int64_t now);

// Stores the operation 'pending' at `server_sequence`. An identical repeat
// succeeds whatever the row's state; a different operation at the sequence,
// or the same operation id elsewhere, is refused and nothing changes. The
// caller has passed the operation's shell check.
[[nodiscard]] Result<void> journal_inbox_operation(storage::Database& database,
                                                   const QueuedTaskSyncOperation& operation,
                                                   std::int64_t server_sequence, std::int64_t received_at);

// A verified page and the downloaded mark it brings, in one transaction:
// every row journaled as above and the cursor moved, or nothing. The
// failure says whether the rows or the cursor refused.
struct JournalPageFailure {
  bool at_cursor = false;
  AppError error;
};
[[nodiscard]] Result<TaskSyncCursor, JournalPageFailure> journal_inbox_page(storage::Database& database,
                                                                            std::string_view shared_project_id,
                                                                            const std::vector<TaskSyncInboxEntry>& page,
                                                                            std::int64_t downloaded,
                                                                            std::int64_t received_at);

// The board's pending rows, lowest server sequence first / oldest first, at
// most `limit` (1..100). Outbox rows made in the same second keep the order
// their device made them in (its actor sequence): a move queued right after
// a creation must not reach the cloud before it.
[[nodiscard]] Result<std::vector<TaskSyncInboxEntry>> load_pending_inbox_operations(storage::Database& database,
                                                                                    std::string_view shared_project_id,
                                                                                    std::int64_t limit);
[[nodiscard]] Result<std::vector<QueuedTaskSyncOperation>> load_pending_outbox_operations(
    storage::Database& database, std::string_view shared_project_id, std::int64_t limit);

// A pending row becomes accepted at `server_sequence`; accepting it again at
// the same sequence succeeds, anything else is a conflict.
[[nodiscard]] Result<void> accept_outbox_operation(storage::Database& database, std::string_view operation_id,
                                                   std::int64_t server_sequence, std::int64_t now);

// `count` (1..10000) consecutive numbers above both the stored next number
// and every queued operation of the device; none when they would not fit.
[[nodiscard]] Result<std::vector<std::int64_t>> reserve_actor_sequences(storage::Database& database,
                                                                        std::string_view shared_project_id,
                                                                        std::string_view actor_device_id,
                                                                        std::int64_t count);

// The numbers a reservation would give now, without storing anything: an
// edit signs with them and claims them in the transaction that queues its
// operations (claim_actor_sequences), so one durable commit holds both.
[[nodiscard]] Result<std::vector<std::int64_t>> peek_actor_sequences(storage::Database& database,
                                                                     std::string_view shared_project_id,
                                                                     std::string_view actor_device_id,
                                                                     std::int64_t count);

// Inside a transaction: [first, last] are still free for the device (above
// its stored next number and its queued operations), and the next number
// becomes last + 1; otherwise another change took them ("The shared task
// board changed locally; refresh it and retry the edit.").
[[nodiscard]] Result<void> claim_actor_sequences(storage::Connection& connection, std::string_view shared_project_id,
                                                 std::string_view actor_device_id, std::int64_t first,
                                                 std::int64_t last);

// After a key rotation: the board's pending outbox rows of any other
// (generation, epoch) pair become rejected ('epoch_rotated'); the number
// changed. The generation and epoch must be equal and at least 1 ("Task-sync
// rotation has invalid board state.").
[[nodiscard]] Result<std::int64_t> retire_rotated_outbox(storage::Database& database,
                                                         std::string_view shared_project_id,
                                                         std::int64_t membership_generation, std::int64_t key_epoch,
                                                         std::int64_t now);

[[nodiscard]] Result<std::optional<TaskSyncReconstructionState>> load_task_sync_reconstruction(
    storage::Database& database, std::string_view shared_project_id);

}  // namespace qz::remote
