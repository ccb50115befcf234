/*
 * Writes a shared board's local copy in one transaction: its task rows, binding, reconstruction
 * state, inbox and outbox rows and sequence marks. The `persist_` functions check that their
 * inputs agree, pack them into a `ProjectionWrite` and pass it to `write_shared_board_projection`,
 * which opens the transaction and runs `write_in_transaction`. Which optional parts are set
 * decides the steps taken: an inbox mark for applied operations, a queue for a local edit, neither
 * for a whole state being installed. The steps build on each other's changes, so their order
 * matters, and a failure at any of them returns before the commit.
 */
#include "remote/store/shared_board_projection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "core/app_error.hpp"
#include "remote/store/task_sync_journal.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/task_sync_tables.hpp"
#include "storage/transaction.hpp"

namespace qz::remote {
namespace {

AppError projection_refusal(std::string_view sentence) { return AppError::database(std::string(sentence)); }

// The projection runs on every edit and every application of a board: its
// fixed statements come from the connection's cache instead of being parsed
// again each time.
template <class... Args>
Result<std::int64_t, storage::SqlError> execute_cached(storage::Connection& connection, std::string_view sql,
                                                       const Args&... args) {
  // The number returned at the end is used by `settle_stale_rows` as its count of changed rows;
  // the other callers drop it.
  QZ_TRY(storage::CachedStatement statement, connection.prepare_cached(sql));
  return storage::execute_with_params(*statement, args...);
}

// The 19 placeholders are bound by position in `rewrite_folder_rows`, so a new column has to be
// added in both places. There is no conflict clause: an older row with the same id must be deleted
// first.
constexpr std::string_view kInsertTask = R"sql(
INSERT INTO project_tasks (id, project_path, title, details, status, order_index, images, completed_at,
  completion_note, completion_percent, created_at, updated_at, spec, merged_into, parent_task_id, needs_action,
  owner_membership_id, completed_session_id, attachments)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)
)sql";

// The folder's rows as stored, by id.
Result<std::map<std::string, project_tasks::ProjectTask>> stored_folder_rows(storage::Connection& connection,
                                                                             const std::string& path) {
  // Built once and then reused, so each call asks the connection's statement cache for the same
  // text.
  static const std::string kSelectFolderRows =
      fmt::format("SELECT {} FROM project_tasks WHERE project_path = ?1", project_tasks::kProjectTaskColumns);
  const storage::ListSentences sentences{"Read shared-board projection rows: ", "Query shared-board projection rows: ",
                                         "Read shared-board projection rows: "};
  QZ_TRY(storage::CachedStatement statement,
         storage::with_context(connection.prepare_cached(kSelectFolderRows), sentences.prepare));
  QZ_TRY(std::vector<project_tasks::ProjectTask> rows,
         storage::query_list_with_capacity(*statement, sentences, 0, project_tasks::map_project_task_row, path));
  std::map<std::string, project_tasks::ProjectTask> by_id;
  for (project_tasks::ProjectTask& row : rows) {
    // The id is copied out first because the row holding it is moved into the map by the same
    // call.
    std::string id = row.id;
    by_id.emplace(std::move(id), std::move(row));
  }
  return by_id;
}

// The folder rewritten to exactly `write.rows`. Only what differs is
// written: an edit of one task on a large board changes one row, not all of
// them. A row's completed_session_id is its own when it carries one;
// otherwise a done task keeps the one stored here.
Result<void> rewrite_folder_rows(storage::Connection& connection, const ProjectionWrite& write) {
  const std::string& path = write.binding.board_path;
  // All paths are checked before the first row is read or written. A row with another path would
  // be inserted outside the folder, where later rewrites of this board would not find it.
  for (const project_tasks::ProjectTask& row : write.rows) {
    if (row.project_path != path) {
      return fail(projection_refusal("Shared-board projection task has an unexpected local path."));
    }
  }
  // This map shrinks as the board's rows are matched, and whatever remains is deleted at the end.
  // With A, B and C stored and A unchanged, B edited and D new on the board, A is skipped, B is
  // deleted and inserted again, D is inserted, and C is left over and deleted.
  QZ_TRY(auto stored, stored_folder_rows(connection, path));
  for (const project_tasks::ProjectTask& row : write.rows) {
    const auto found = stored.find(row.id);
    project_tasks::ProjectTask next = row;
    // The stored session is filled in before the comparison below; otherwise a done task that
    // arrives without one would look changed on every write and lose it. A task that is not done
    // keeps the empty value, so reopening a task clears its session.
    if (next.completed_session_id.empty() && next.status == "done" && found != stored.end()) {
      next.completed_session_id = found->second.completed_session_id;
    }
    if (found != stored.end()) {
      // Compared before the erase, which invalidates `found`. The entry is erased even when the
      // row is unchanged, or the final loop would delete a task that is still on the board.
      const bool unchanged = found->second == next;
      stored.erase(found);
      if (unchanged) continue;
      QZ_TRY_VOID(storage::with_context(execute_cached(connection, "DELETE FROM project_tasks WHERE id = ?1", next.id),
                                        "Replace shared-board projection task: "));
    } else {
      // The id is not among this folder's rows, so it is looked up across all projects. A task of
      // another local project with that id is left alone and the whole write is refused.
      QZ_TRY(std::optional<std::string> elsewhere,
             storage::with_context(
                 storage::query_optional_value(connection, "SELECT project_path FROM project_tasks WHERE id = ?1",
                                               &storage::Row::text, next.id),
                 "Check shared task id: "));
      if (elsewhere && *elsewhere != path) {
        return fail(projection_refusal("A shared-board task id conflicts with a task in another local project."));
      }
    }
    QZ_TRY_VOID(storage::with_context(
        execute_cached(connection, kInsertTask, next.id, next.project_path, next.title, next.details, next.status,
                       next.order_index, next.images, next.completed_at, next.completion_note, next.completion_percent,
                       next.created_at, next.updated_at, next.spec, next.merged_into, next.parent_task_id,
                       std::int64_t{next.needs_action ? 1 : 0}, next.owner_membership_id, next.completed_session_id,
                       next.attachments),
        "Insert shared-board projection task: "));
  }
  // What is left is no longer on the board.
  for (const auto& [id, gone] : stored) {
    QZ_TRY_VOID(storage::with_context(execute_cached(connection, "DELETE FROM project_tasks WHERE id = ?1", id),
                                      "Clear shared-board projection: "));
  }
  return {};
}

// Records that the inbox has been applied up to the mark. With a cursor at downloaded 12, applied
// 8 and acknowledged 6, a mark of 10 turns the pending rows up to 10 into applied ones and leaves
// the cursor at 12, 10 and 6.
Result<void> apply_inbox_mark(storage::Connection& connection, const std::string& board, const InboxApplyMark& mark) {
  QZ_TRY(auto cursor, storage::with_context(
                          storage::query_optional_row(
                              connection,
                              "SELECT downloaded_high_water, applied_high_water, acknowledged_high_water "
                              "FROM task_sync_cursors WHERE shared_project_id = ?1",
                              [](const storage::Row& row) -> Result<std::array<std::int64_t, 3>, storage::SqlError> {
                                std::array<std::int64_t, 3> marks{};
                                // The positions follow the SELECT: 0 is downloaded, 1 is applied,
                                // 2 is acknowledged.
                                for (int i = 0; i < 3; ++i) {
                                  QZ_TRY(marks[static_cast<std::size_t>(i)], row.int64(i));
                                }
                                return marks;
                              },
                              board),
                          "Read task-sync cursor for apply: "));
  // A board without a cursor row counts as 0, 0, 0, so only a mark of 0 passes the check below.
  const auto marks = cursor.value_or(std::array<std::int64_t, 3>{0, 0, 0});
  // The applied mark may stay or rise, but not fall or pass what was downloaded: with applied 8
  // and downloaded 12, both 7 and 13 are refused.
  if (mark.applied_sequence < marks[1] || mark.applied_sequence > marks[0]) {
    return fail(projection_refusal("Task-sync inbox apply cursor is invalid."));
  }
  QZ_TRY_VOID(storage::with_context(execute_cached(connection,
                                                   "UPDATE task_sync_inbox SET state = 'applied', applied_at = ?3 "
                                                   "WHERE shared_project_id = ?1 AND state = 'pending' AND "
                                                   "server_sequence <= ?2",
                                                   board, mark.applied_sequence, mark.applied_at),
                                    "Apply task-sync inbox rows: "));
  // The downloaded and acknowledged marks are written back as they were read; only the applied
  // mark and the time change. The insert part serves a board that has no cursor row yet.
  QZ_TRY_VOID(storage::with_context(
      execute_cached(connection,
                     "INSERT INTO task_sync_cursors (shared_project_id, downloaded_high_water, "
                     "applied_high_water, acknowledged_high_water, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                     "ON CONFLICT(shared_project_id) DO UPDATE SET downloaded_high_water = "
                     "excluded.downloaded_high_water, applied_high_water = excluded.applied_high_water, "
                     "acknowledged_high_water = excluded.acknowledged_high_water, updated_at = "
                     "excluded.updated_at",
                     board, marks[0], mark.applied_sequence, marks[2], mark.applied_at),
      "Write task-sync apply cursor: "));
  return {};
}

// Rows the installed state leaves behind; see the header.
Result<ProjectionOutcome> settle_stale_rows(storage::Connection& connection, const ProjectionWrite& write) {
  ProjectionOutcome outcome;
  const storage::SharedTaskBoardBinding& b = write.binding;
  // Bound to the generation and epoch of the binding being installed; the count of retired rows is
  // reported to the caller as dropped local edits.
  QZ_TRY(outcome.dropped_local_edits,
         storage::with_context(execute_cached(connection, storage::kRetireRotatedOutboxRows, b.shared_project_id,
                                              b.membership_generation, b.key_epoch, b.updated_at),
                               "Retire stale task-sync outbox rows: "));
  // Rows up to the high water are already part of the state, and rows of another generation do not
  // belong to it. With a high water of 40 and generation 3, a pending row 38 and a pending row 41
  // of generation 2 are quarantined, while row 41 of generation 3 stays pending.
  QZ_TRY(outcome.quarantined_inbox_rows,
         storage::with_context(execute_cached(connection,
                                              "UPDATE task_sync_inbox SET state = 'quarantined' WHERE "
                                              "shared_project_id = ?1 AND state = 'pending' AND (server_sequence <= ?2 "
                                              "OR membership_generation != ?3)",
                                              b.shared_project_id, write.state->high_water, b.membership_generation),
                               "Quarantine stale task-sync inbox rows: "));
  return outcome;
}

// A whole state installed below what this device already applied (a second
// bootstrap from an older snapshot): the applied rows above it are pending
// again and the applied and acknowledged marks come down to it, so those
// operations are applied onto it instead of being lost.
Result<void> reopen_rows_above_installed_state(storage::Connection& connection, const ProjectionWrite& write) {
  const storage::SharedTaskBoardBinding& b = write.binding;
  const std::int64_t high_water = write.state->high_water;
  // Only rows of the binding's own generation and epoch are reopened. With rows applied up to 50
  // and a state installed at 40, rows 41 to 50 become pending again.
  QZ_TRY_VOID(
      storage::with_context(execute_cached(connection,
                                           "UPDATE task_sync_inbox SET state = 'pending', applied_at = NULL "
                                           "WHERE shared_project_id = ?1 AND state = 'applied' AND "
                                           "server_sequence > ?2 AND membership_generation = ?3 AND "
                                           "key_epoch = ?4",
                                           b.shared_project_id, high_water, b.membership_generation, b.key_epoch),
                            "Reopen task-sync inbox rows above the installed state: "));
  // MIN can only lower a mark: applied 50 and acknowledged 48 both become 40 for a state at 40,
  // and stay as they are for a state at 60. The downloaded mark is not touched, as the reopened
  // rows are still in the inbox.
  QZ_TRY_VOID(storage::with_context(execute_cached(connection,
                                                   "UPDATE task_sync_cursors SET applied_high_water = "
                                                   "MIN(applied_high_water, ?2), acknowledged_high_water = "
                                                   "MIN(acknowledged_high_water, ?2) WHERE shared_project_id = ?1",
                                                   b.shared_project_id, high_water),
                                    "Lower task-sync cursor to the installed state: "));
  return {};
}

// Must run inside a transaction opened by the caller, since it returns at the first failing step
// and may leave earlier steps written. The stored state is compared before any write, because a
// later step replaces it.
Result<ProjectionOutcome> write_in_transaction(storage::Connection& connection, const ProjectionWrite& write) {
  const storage::SharedTaskBoardBinding& binding = write.binding;
  if (write.expected_canonical_state) {
    // Compared where it is stored: the whole text is not copied out only to
    // be matched against the one the edit began from.
    QZ_TRY(storage::CachedStatement statement,
           storage::with_context(
               connection.prepare_cached("SELECT canonical_state = ?2 FROM task_sync_reconstruction_state "
                                         "WHERE shared_project_id = ?1"),
               "Read task-sync reconstruction before local mutation: "));
    // Two levels of optional: the outer one is empty when the board has no stored state, the inner
    // one when the comparison gives NULL. Only a stored 1, meaning equal texts, lets the edit go
    // on.
    QZ_TRY(std::optional<std::optional<std::int64_t>> same,
           storage::with_context(storage::query_optional_row(
                                     *statement, [](const storage::Row& row) { return row.optional_int64(0); },
                                     binding.shared_project_id, *write.expected_canonical_state),
                                 "Read task-sync reconstruction before local mutation: "));
    if (!same || *same != std::optional<std::int64_t>{1}) {
      return fail(projection_refusal("The shared task board changed locally; refresh it and retry the edit."));
    }
  }
  QZ_TRY_VOID(rewrite_folder_rows(connection, write));
  // The error of this call is turned into text by hand, so that it carries the step's sentence
  // like the others.
  auto stored_binding = storage::upsert_shared_task_board(connection, binding);
  if (!stored_binding) {
    return fail(AppError::database("Activate shared-board projection: " + stored_binding.error().display()));
  }
  if (write.state) {
    const auto& s = *write.state;
    // One row per board: a later state overwrites the earlier one in full, including a lower high
    // water.
    QZ_TRY_VOID(storage::with_context(
        execute_cached(connection,
                       "INSERT INTO task_sync_reconstruction_state (shared_project_id, canonical_state, "
                       "high_water, membership_generation, key_epoch, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                       "?6) ON CONFLICT(shared_project_id) DO UPDATE SET canonical_state = "
                       "excluded.canonical_state, high_water = excluded.high_water, membership_generation = "
                       "excluded.membership_generation, key_epoch = excluded.key_epoch, updated_at = "
                       "excluded.updated_at",
                       s.shared_project_id, s.canonical_state, s.high_water, s.membership_generation, s.key_epoch,
                       s.updated_at),
        "Persist task-sync reconstruction state: "));
  } else {
    // A write without a state removes the stored one, so that an old state does not remain beside
    // the new binding.
    QZ_TRY_VOID(storage::with_context(execute_cached(connection,
                                                     "DELETE FROM task_sync_reconstruction_state WHERE "
                                                     "shared_project_id = ?1",
                                                     binding.shared_project_id),
                                      "Clear task-sync reconstruction state: "));
  }
  // Has to come before `settle_stale_rows`: the rows just applied are no longer pending there. In
  // the other order they would be at or below the high water, still pending, and would be
  // quarantined.
  if (write.inbox_apply) QZ_TRY_VOID(apply_inbox_mark(connection, binding.shared_project_id, *write.inbox_apply));
  // Only for a whole state being installed; an inbox application and a local edit skip it. It may
  // run before `settle_stale_rows` because the rows it reopens lie above the high water and have
  // the binding's generation, so they stay pending there.
  if (write.state && !write.inbox_apply && !write.queued) QZ_TRY_VOID(reopen_rows_above_installed_state(connection, write));
  ProjectionOutcome outcome;
  if (write.state) {
    QZ_TRY(outcome, settle_stale_rows(connection, write));
  }
  // Deleted in the same commit that installs the new state, so a removal is either still pending
  // or fully installed, even after a crash in between.
  if (write.settles_rotation) {
    QZ_TRY_VOID(storage::with_context(
        execute_cached(connection, "DELETE FROM task_sync_pending_rotations WHERE shared_project_id = ?1",
                       binding.shared_project_id),
        "Settle task-sync pending rotation: "));
  }
  if (write.queued) {
    // The operations were signed with numbers read, not reserved: they are
    // claimed here, in the commit that queues them.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> numbers;  // device -> first, last
    // Finds the lowest and highest number for each device, whatever the order of the operations.
    // Numbers 7, 5 and 6 of one device start as 7 to 7, widen to 5 to 7 and are claimed in a
    // single call.
    for (const QueuedTaskSyncOperation& op : write.queued->operations) {
      auto [entry, added] = numbers.try_emplace(op.actor_device_id, op.actor_sequence, op.actor_sequence);
      entry->second.first = std::min(entry->second.first, op.actor_sequence);
      entry->second.second = std::max(entry->second.second, op.actor_sequence);
    }
    // Claimed before the first insert, so a refused claim ends the write with no operation queued.
    for (const auto& [device, range] : numbers) {
      QZ_TRY_VOID(claim_actor_sequences(connection, binding.shared_project_id, device, range.first, range.second));
    }
    // Each operation starts as pending, and `queued_at` is bound once as ?13 for both its creation
    // and its update time.
    for (const QueuedTaskSyncOperation& op : write.queued->operations) {
      QZ_TRY_VOID(storage::with_context(
          execute_cached(
              connection,
              "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
              "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, "
              "signature, asset_refs_json, state, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
              "?10, ?11, ?12, 'pending', ?13, ?13)",
              op.operation_id, op.shared_project_id, op.actor_device_id, op.actor_sequence, op.membership_generation,
              op.key_epoch, op.schema_version, op.operation_class, op.ciphertext, op.ciphertext_hash, op.signature,
              op.asset_refs_json, write.queued->queued_at),
          "Queue task-sync operation with shared-board projection: "));
    }
  }
  return outcome;
}

// Generation and epoch must be at least 1. A high water of 0 is allowed, for a state that includes
// no server operation yet.
Result<void> check_state_metadata(const TaskSyncReconstructionState& state) {
  if (state.shared_project_id.empty() || state.canonical_state.empty() || state.membership_generation <= 0 ||
      state.key_epoch <= 0 || state.high_water < 0) {
    return fail(projection_refusal("Task-sync reconstruction metadata is invalid."));
  }
  return {};
}

// The state's high water is compared with the binding's last server sequence, so the two are
// stored as one point in the board's history.
bool state_matches_binding(const TaskSyncReconstructionState& state, const storage::SharedTaskBoardBinding& binding) {
  return state.shared_project_id == binding.shared_project_id &&
         state.membership_generation == binding.membership_generation && state.key_epoch == binding.key_epoch &&
         state.high_water == binding.last_server_sequence;
}

}  // namespace

// Other protocol or schema versions are refused before a transaction is opened. The state is not
// compared with the binding here, so a direct caller must do that first, as the `persist_`
// functions do. The outcome is returned only once the commit has succeeded, so its counts describe
// stored changes.
Result<ProjectionOutcome> write_shared_board_projection(storage::Database& database, const ProjectionWrite& write) {
  if (write.binding.protocol_version != "task-sync-v2" || write.binding.schema_version != 2) {
    return fail(projection_refusal("Only task-sync-v2 shared boards can be stored locally."));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<ProjectionOutcome> {
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection), "Begin shared-board projection tx: "));
    QZ_TRY(ProjectionOutcome outcome, write_in_transaction(connection, write));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit shared-board projection tx: "));
    return outcome;
  });
}

// Installs a whole state: without an inbox mark or queued operations, applied inbox rows above the
// state are reopened. No expected state is passed either, so whatever is stored for the board is
// replaced.
Result<ProjectionOutcome> persist_board_reconstruction(storage::Database& database,
                                                       const storage::SharedTaskBoardBinding& binding,
                                                       std::vector<project_tasks::ProjectTask> rows,
                                                       const TaskSyncReconstructionState& state) {
  QZ_TRY_VOID(check_state_metadata(state));
  if (!state_matches_binding(state, binding)) {
    return fail(projection_refusal("Task-sync reconstruction metadata does not match the shared board binding."));
  }
  return write_shared_board_projection(database,
                                       {binding, std::move(rows), state, std::nullopt, std::nullopt, std::nullopt});
}

Result<ProjectionOutcome> persist_inbox_application(storage::Database& database,
                                                    const storage::SharedTaskBoardBinding& binding,
                                                    std::vector<project_tasks::ProjectTask> rows,
                                                    const TaskSyncReconstructionState& state, InboxApplyMark mark) {
  QZ_TRY_VOID(check_state_metadata(state));
  // The mark must equal the high water. With a state at 40 and a mark at 38, rows 39 and 40 would
  // still be pending when stale rows are settled and would be quarantined although the state
  // contains them.
  if (!state_matches_binding(state, binding) || mark.applied_sequence != state.high_water) {
    return fail(projection_refusal("Task-sync reconstruction application does not match the shared board binding."));
  }
  return write_shared_board_projection(database, {binding, std::move(rows), state, mark, std::nullopt, std::nullopt});
}

// Stores a local edit together with the operations that will carry it to the other devices, so
// neither exists without the other. The state still has to match the binding's last server
// sequence: the edit changes the canonical text, not the high water. Without
// `expected_canonical_state` the stored state is not compared first.
Result<ProjectionOutcome> persist_local_board_mutation(storage::Database& database,
                                                       const storage::SharedTaskBoardBinding& binding,
                                                       std::vector<project_tasks::ProjectTask> rows,
                                                       const TaskSyncReconstructionState& state,
                                                       QueuedOperations queued,
                                                       std::optional<std::string> expected_canonical_state) {
  QZ_TRY_VOID(check_state_metadata(state));
  if (queued.operations.empty() || !state_matches_binding(state, binding)) {
    return fail(projection_refusal("Task-sync local mutation does not match the shared board binding."));
  }
  // Stale outbox rows are retired before the new operations are inserted, so one with an old
  // generation or epoch would be queued behind that step. Hence each is checked here, and a single
  // mismatch refuses the whole edit.
  for (const auto& op : queued.operations) {
    if (op.shared_project_id != binding.shared_project_id ||
        op.membership_generation != binding.membership_generation || op.key_epoch != binding.key_epoch) {
      return fail(projection_refusal("Task-sync outbox operation does not match the shared board binding."));
    }
  }
  return write_shared_board_projection(database, {binding, std::move(rows), state, std::nullopt, std::move(queued),
                                                  std::move(expected_canonical_state)});
}

}  // namespace qz::remote
