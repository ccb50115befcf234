#pragma once
// A shared board's projection into the local task list, written whole in one
// transaction with everything the change touches: the board folder's
// project_tasks rows, the binding, the reconstruction state, the inbox rows
// and cursor of an application, and the outbox rows of a local edit. Each
// row's completed_session_id is device-local and survives the rewrite (see
// below).
//
// When the installed state moves the board to another membership generation,
// key epoch or high water, rows that can no longer apply are settled in the
// same transaction: pending outbox rows of another (generation, epoch) pair
// become rejected ("epoch_rotated"), and pending inbox rows the new state
// already includes (at or below its high water) or of another generation
// become quarantined. Otherwise they would be retried for ever.
//
// A row's completed_session_id is its own when it carries one; a done task
// without one keeps the session stored for it; any other task has none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/task_sync_records.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct InboxApplyMark {
  std::int64_t applied_sequence = 0;
  std::int64_t applied_at = 0;
};

struct QueuedOperations {
  std::vector<QueuedTaskSyncOperation> operations;
  std::int64_t queued_at = 0;
};

struct ProjectionWrite {
  storage::SharedTaskBoardBinding binding;
  std::vector<project_tasks::ProjectTask> rows;
  std::optional<TaskSyncReconstructionState> state;
  std::optional<InboxApplyMark> inbox_apply;
  std::optional<QueuedOperations> queued;
  // The state the caller's edit was computed from; another stored state
  // refuses the write.
  std::optional<std::string> expected_canonical_state;
  // A member removal's install: its pending-rotation row goes with it.
  bool settles_rotation = false;
};

// What the write settled besides the projection.
struct ProjectionOutcome {
  std::int64_t dropped_local_edits = 0;
  std::int64_t quarantined_inbox_rows = 0;
};

[[nodiscard]] Result<ProjectionOutcome> write_shared_board_projection(storage::Database& database,
                                                                      const ProjectionWrite& write);

// The entry points: each checks the state against the binding first.
[[nodiscard]] Result<ProjectionOutcome> persist_board_reconstruction(storage::Database& database,
                                                                     const storage::SharedTaskBoardBinding& binding,
                                                                     std::vector<project_tasks::ProjectTask> rows,
                                                                     const TaskSyncReconstructionState& state);
[[nodiscard]] Result<ProjectionOutcome> persist_inbox_application(storage::Database& database,
                                                                  const storage::SharedTaskBoardBinding& binding,
                                                                  std::vector<project_tasks::ProjectTask> rows,
                                                                  const TaskSyncReconstructionState& state,
                                                                  InboxApplyMark mark);
// The operations have passed their shell check. Their actor sequences are
// claimed in the same transaction (claim_actor_sequences): numbers another
// change took since they were read refuse the whole write.
[[nodiscard]] Result<ProjectionOutcome> persist_local_board_mutation(
    storage::Database& database, const storage::SharedTaskBoardBinding& binding,
    std::vector<project_tasks::ProjectTask> rows, const TaskSyncReconstructionState& state, QueuedOperations queued,
    std::optional<std::string> expected_canonical_state);

}  // namespace qz::remote
