#pragma once
// A member removal the cloud confirmed and this device has not installed
// yet. Once the cloud has moved a board to its next membership generation
// and key epoch there is no way back, so the checked receipt and the
// successor state are kept the moment the receipt passes; the install (new
// epoch key, binding, state, task rows, retired outbox) is then finished
// from this row, after a failure on a later call or at start-up. The
// install's transaction deletes the row (persist_member_removal).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "project_tasks/store/project_tasks.hpp"
#include "remote/store/shared_board_projection.hpp"
#include "remote/store/task_sync_records.hpp"
#include "storage/records/shared_board_bindings.hpp"

namespace qz::storage {
class Database;
}

namespace qz::remote {

struct PendingBoardRotation {
  std::string shared_project_id;
  std::string member_account_id;  // the member removed
  std::string receipt_json;       // the checked receipt, as the command answers it
  std::string canonical_state;    // the successor board state
  std::int64_t recorded_at = 0;
};

// One row per board: a second removal of the board cannot begin before the
// first is installed, so a row already there is refused.
[[nodiscard]] Result<void> record_pending_rotation(storage::Database& database, const PendingBoardRotation& rotation);
[[nodiscard]] Result<std::optional<PendingBoardRotation>> load_pending_rotation(storage::Database& database,
                                                                                std::string_view shared_project_id);
[[nodiscard]] Result<std::vector<PendingBoardRotation>> load_pending_rotations(storage::Database& database);

// The removal's install in one transaction: binding, reconstruction state
// and the folder's rows (older pending outbox rows rejected as rotated on
// the way), and the pending row gone.
[[nodiscard]] Result<ProjectionOutcome> persist_member_removal(storage::Database& database,
                                                               const storage::SharedTaskBoardBinding& binding,
                                                               std::vector<project_tasks::ProjectTask> rows,
                                                               const TaskSyncReconstructionState& state);

}  // namespace qz::remote
