/*
 * Keeps confirmed member removals in a table until they are installed, one row per board. A
 * removal is recorded first, can be loaded again by board or with all the others, and ends in
 * `persist_member_removal`, which hands the new board state to the shared-board projection. That
 * write also deletes the pending row, so a removal stays loadable until its install has been
 * committed.
 */
#include "remote/store/pending_rotations.hpp"

#include <utility>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::remote {
namespace {

// The order is shared by three places: the positions read in `rotation_of`, the values bound in
// `record_pending_rotation` and both loaders. A column added or moved here must be changed there
// as well.
constexpr std::string_view kColumns =
    "shared_project_id, member_account_id, receipt_json, canonical_state, recorded_at";

Result<PendingBoardRotation, storage::SqlError> rotation_of(const storage::Row& row) {
  PendingBoardRotation rotation;
  QZ_TRY(rotation.shared_project_id, row.text(0));
  QZ_TRY(rotation.member_account_id, row.text(1));
  QZ_TRY(rotation.receipt_json, row.text(2));
  QZ_TRY(rotation.canonical_state, row.text(3));
  QZ_TRY(rotation.recorded_at, row.int64(4));
  return rotation;
}

}  // namespace

Result<void> record_pending_rotation(storage::Database& database, const PendingBoardRotation& rotation) {
  // Without the board id, the receipt or the successor state the install could not be finished
  // from the row, so such a record is refused before the database is touched. The member id is not
  // checked.
  if (rotation.shared_project_id.empty() || rotation.receipt_json.empty() || rotation.canonical_state.empty()) {
    return fail(AppError::database("Task-sync pending rotation is invalid."));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // Only the row's existence matters here. Looking first gives a second removal its own sentence
    // instead of a constraint error from the insert.
    QZ_TRY(std::optional<std::string> stored,
           storage::with_context(
               storage::query_optional_value(
                   connection, "SELECT shared_project_id FROM task_sync_pending_rotations WHERE shared_project_id = ?1",
                   &storage::Row::text, rotation.shared_project_id),
               "Read task-sync pending rotation: "));
    if (stored) return fail(AppError::database("Another member removal of this board is not installed yet."));
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO task_sync_pending_rotations (" + std::string(kColumns) + ") VALUES (?1, ?2, ?3, ?4, ?5)",
            rotation.shared_project_id, rotation.member_account_id, rotation.receipt_json, rotation.canonical_state,
            rotation.recorded_at),
        "Record task-sync pending rotation: "));
    return {};
  });
}

// A board with no pending removal gives an empty optional, not an error.
Result<std::optional<PendingBoardRotation>> load_pending_rotation(storage::Database& database,
                                                                  std::string_view shared_project_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<PendingBoardRotation>> {
    return storage::with_context(
        storage::query_optional_row(
            connection,
            "SELECT " + std::string(kColumns) + " FROM task_sync_pending_rotations WHERE shared_project_id = ?1",
            &rotation_of, shared_project_id),
        "Read task-sync pending rotation: ");
  });
}

// Sorted by board id, so repeated calls go through the boards in the same order.
Result<std::vector<PendingBoardRotation>> load_pending_rotations(storage::Database& database) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<PendingBoardRotation>> {
    return storage::query_list(
        connection, "SELECT " + std::string(kColumns) + " FROM task_sync_pending_rotations ORDER BY shared_project_id",
        storage::ListSentences{"Read task-sync pending rotations: ", "Query task-sync pending rotations: ",
                               "Read task-sync pending rotations: "},
        &rotation_of);
  });
}

Result<ProjectionOutcome> persist_member_removal(storage::Database& database,
                                                 const storage::SharedTaskBoardBinding& binding,
                                                 std::vector<project_tasks::ProjectTask> rows,
                                                 const TaskSyncReconstructionState& state) {
  // State and binding must describe the same point of the same board. With a binding at generation
  // 4, epoch 3 and sequence 120, a state at sequence 119 is refused before anything is written.
  if (state.shared_project_id != binding.shared_project_id ||
      state.membership_generation != binding.membership_generation || state.key_epoch != binding.key_epoch ||
      state.high_water != binding.last_server_sequence) {
    return fail(AppError::database("Task-sync reconstruction metadata does not match the shared board binding."));
  }
  // The three empty optionals are the inbox mark, the queued operations and the expected state.
  // With the first two absent the projection treats this as a whole state being installed, and
  // with the third absent it does not compare the stored state first.
  ProjectionWrite write{binding, std::move(rows), state, std::nullopt, std::nullopt, std::nullopt};
  // Makes the projection delete this board's pending row in the same transaction; without it the
  // finished removal would be loaded again and would block the next one.
  write.settles_rotation = true;
  return write_shared_board_projection(database, write);
}

}  // namespace qz::remote
