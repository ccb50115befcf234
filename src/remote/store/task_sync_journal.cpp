/*
 * Keeps the durable journal of task-sync operations in the database: received envelopes in an
 * inbox, local ones in an outbox, a per-project cursor and a per-device sequence counter. A
 * downloaded page stores its rows and moves the cursor in one transaction; pending rows are then
 * read back in a fixed order, and an accepted outbox row gets its server sequence. Inbox writes
 * and acceptances can be repeated with the same values without harm, while conflicting ones are
 * refused. Sequence numbers are either reserved at once, or peeked first and claimed later inside
 * the caller's own transaction.
 */
#include "remote/store/task_sync_journal.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "core/app_error.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/task_sync_tables.hpp"
#include "storage/transaction.hpp"

namespace qz::remote {
namespace {

// Shared by the inbox and outbox selects, so both tables need these columns. envelope_of reads
// them by position: a column added or moved here must change its indexes too, along with index 12,
// where load_pending_inbox_operations expects the server_sequence it appends.
constexpr std::string_view kEnvelopeColumns =
    "shared_project_id, operation_id, actor_device_id, actor_sequence, membership_generation, key_epoch, "
    "schema_version, operation_class, ciphertext, ciphertext_hash, signature, asset_refs_json";

AppError journal_refusal(std::string_view sentence) { return AppError::database(std::string(sentence)); }

// Reads indexes 0 to 11 in the order of kEnvelopeColumns, and the first column that fails to read
// ends the whole row. The error stays a plain SqlError so that each query can put its own sentence
// in front of it.
Result<QueuedTaskSyncOperation, storage::SqlError> envelope_of(const storage::Row& row) {
  QueuedTaskSyncOperation op;
  QZ_TRY(op.shared_project_id, row.text(0));
  QZ_TRY(op.operation_id, row.text(1));
  QZ_TRY(op.actor_device_id, row.text(2));
  QZ_TRY(op.actor_sequence, row.int64(3));
  QZ_TRY(op.membership_generation, row.int64(4));
  QZ_TRY(op.key_epoch, row.int64(5));
  QZ_TRY(op.schema_version, row.int64(6));
  QZ_TRY(op.operation_class, row.text(7));
  QZ_TRY(op.ciphertext, row.text(8));
  QZ_TRY(op.ciphertext_hash, row.text(9));
  QZ_TRY(op.signature, row.text(10));
  QZ_TRY(op.asset_refs_json, row.text(11));
  return op;
}

Result<TaskSyncCursor, storage::SqlError> cursor_of(const storage::Row& row) {
  TaskSyncCursor cursor;
  QZ_TRY(cursor.shared_project_id, row.text(0));
  QZ_TRY(cursor.downloaded_high_water, row.int64(1));
  QZ_TRY(cursor.applied_high_water, row.int64(2));
  QZ_TRY(cursor.acknowledged_high_water, row.int64(3));
  QZ_TRY(cursor.updated_at, row.int64(4));
  return cursor;
}

// A project without a row gets a cursor of zeros, which is not written here; the row first appears
// when move_cursor stores it. Callers therefore treat a new project like any other, and its first
// move is checked against 0.
Result<TaskSyncCursor> read_cursor(storage::Connection& connection, std::string_view shared_project_id) {
  QZ_TRY(std::optional<TaskSyncCursor> stored,
         storage::with_context(
             storage::query_optional_row(connection,
                                         "SELECT shared_project_id, downloaded_high_water, applied_high_water, "
                                         "acknowledged_high_water, updated_at FROM task_sync_cursors WHERE "
                                         "shared_project_id = ?1",
                                         &cursor_of, shared_project_id),
             "Read task-sync cursor: "));
  if (stored) return std::move(*stored);
  return TaskSyncCursor{std::string(shared_project_id), 0, 0, 0, 0};
}

// An empty applied or acknowledged leaves the stored value as it is. downloaded has no such
// choice, so a caller that doesn't want to move it passes the stored value back, as
// acknowledge_task_sync_cursor does.
struct CursorMove {
  std::int64_t downloaded = 0;
  std::optional<std::int64_t> applied;
  std::optional<std::int64_t> acknowledged;
};

// The advance's checks and write, inside the caller's lock hold.
Result<TaskSyncCursor> move_cursor(storage::Connection& connection, std::string_view shared_project_id,
                                   const TaskSyncCursor& now_stored, const CursorMove& move, std::int64_t now) {
  // Equal is allowed, so repeating a move that was already stored succeeds and changes nothing but
  // updated_at.
  if (move.downloaded < now_stored.downloaded_high_water)
    return fail(journal_refusal("Task-sync cursor cannot move backwards."));
  TaskSyncCursor next = now_stored;
  next.downloaded_high_water = move.downloaded;
  if (move.applied) {
    // applied must lie between its stored value and the new downloaded mark. With 10 downloaded
    // and 8 applied in store and a move to 12 downloaded, 8 to 12 pass; 7 would go back and 13
    // would claim rows that were not downloaded yet.
    if (*move.applied > move.downloaded || *move.applied < now_stored.applied_high_water) {
      return fail(journal_refusal("Task-sync applied cursor is invalid."));
    }
    next.applied_high_water = *move.applied;
  }
  if (move.acknowledged) {
    // The upper bound is the applied mark of next, not the stored one, so one call can apply and
    // acknowledge together: from 10/8/5, a move to 12/12/12 passes. The lower bound also refuses
    // negative values, since a new project starts at 0.
    if (*move.acknowledged > next.applied_high_water || *move.acknowledged < now_stored.acknowledged_high_water) {
      return fail(journal_refusal("Task-sync acknowledgement cursor is invalid."));
    }
    next.acknowledged_high_water = *move.acknowledged;
  }
  // Keeps downloaded >= applied >= acknowledged for the row as a whole. The checks above cover
  // just the marks that were given; this one also catches carried-over values, such as a stored
  // row that already broke the order.
  if (next.downloaded_high_water < next.applied_high_water || next.applied_high_water < next.acknowledged_high_water) {
    return fail(journal_refusal("Task-sync cursor invariant failed."));
  }
  next.updated_at = now;
  // One upsert serves both the first move of a project and later ones. It overwrites all the
  // marks, so the stored cursor that next was built from must have been read in the same lock
  // hold, or a newer move could be undone.
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(
                                connection,
                                "INSERT INTO task_sync_cursors (shared_project_id, downloaded_high_water, "
                                "applied_high_water, acknowledged_high_water, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
                                "ON CONFLICT(shared_project_id) DO UPDATE SET downloaded_high_water = "
                                "excluded.downloaded_high_water, applied_high_water = excluded.applied_high_water, "
                                "acknowledged_high_water = excluded.acknowledged_high_water, updated_at = "
                                "excluded.updated_at",
                                shared_project_id, next.downloaded_high_water, next.applied_high_water,
                                next.acknowledged_high_water, next.updated_at),
                            "Write task-sync cursor: "));
  return next;
}

}  // namespace

// A pure read: a project that never synced yields zeros with updated_at 0, not an error, and no
// row is created for it.
Result<TaskSyncCursor> load_task_sync_cursor(storage::Database& database, std::string_view shared_project_id) {
  if (shared_project_id.empty()) return fail(journal_refusal("Task-sync project id is empty."));
  return database.with_connection([&](storage::Connection& connection) -> Result<TaskSyncCursor> {
    return read_cursor(connection, shared_project_id);
  });
}

Result<TaskSyncCursor> advance_task_sync_cursor(storage::Database& database, std::string_view shared_project_id,
                                                std::int64_t downloaded, std::optional<std::int64_t> applied,
                                                std::optional<std::int64_t> acknowledged, std::int64_t now) {
  if (shared_project_id.empty() || downloaded < 0) return fail(journal_refusal("Task-sync cursor is invalid."));
  return database.with_connection([&](storage::Connection& connection) -> Result<TaskSyncCursor> {
    // Read and write share one with_connection call, so the values that move_cursor checks against
    // are the ones it replaces.
    QZ_TRY(TaskSyncCursor stored, read_cursor(connection, shared_project_id));
    return move_cursor(connection, shared_project_id, stored, {downloaded, applied, acknowledged}, now);
  });
}

// Moves the acknowledged mark alone, by passing the stored downloaded and applied marks back as
// the move. With 10/8/5 in store, 8 gives 10/8/8, while 9 is refused because it lies above what
// was applied.
Result<TaskSyncCursor> acknowledge_task_sync_cursor(storage::Database& database, std::string_view shared_project_id,
                                                    std::int64_t acknowledged, std::int64_t now) {
  if (shared_project_id.empty()) return fail(journal_refusal("Task-sync cursor is invalid."));
  return database.with_connection([&](storage::Connection& connection) -> Result<TaskSyncCursor> {
    QZ_TRY(TaskSyncCursor stored, read_cursor(connection, shared_project_id));
    return move_cursor(connection, shared_project_id, stored,
                       {stored.downloaded_high_water, stored.applied_high_water, acknowledged}, now);
  });
}

namespace {

// One journal write inside the caller's lock and transaction.
Result<void> journal_in_transaction(storage::Connection& connection, const QueuedTaskSyncOperation& op,
                                    std::int64_t server_sequence, std::int64_t received_at) {
  // Checked again here because journal_inbox_page hands its entries over without looking at their
  // sequences.
  if (server_sequence < 1) return fail(journal_refusal("Task-sync inbox sequence is invalid."));
  QZ_TRY(std::optional<QueuedTaskSyncOperation> at_sequence,
         storage::with_context(storage::query_optional_row(connection,
                                                           "SELECT " + std::string(kEnvelopeColumns) +
                                                               " FROM task_sync_inbox WHERE shared_project_id = ?1 AND "
                                                               "server_sequence = ?2",
                                                           &envelope_of, op.shared_project_id, server_sequence),
                               "Read task-sync inbox sequence: "));
  // A row already at this sequence decides the matter. The same operation delivered again counts
  // as success and the row is left alone, so one that has since left 'pending' doesn't return to
  // it; state and received_at are not part of the comparison. A different operation at the
  // sequence is a conflict.
  if (at_sequence) {
    if (!(*at_sequence == op)) return fail(journal_refusal("Task-sync inbox sequence conflicts with durable state."));
    return {};
  }
  // The lookup has no project filter, so an operation id may occur once in the whole inbox. As the
  // sequence was found free above, a hit here means the same id sits at another sequence or in
  // another project, and both are refused.
  QZ_TRY(std::optional<std::string> elsewhere,
         storage::with_context(storage::query_optional_row(
                                   connection, "SELECT shared_project_id FROM task_sync_inbox WHERE operation_id = ?1",
                                   [](const storage::Row& row) { return row.text(0); }, op.operation_id),
                               "Read task-sync inbox operation id: "));
  if (elsewhere) return fail(journal_refusal("Task-sync inbox operation id conflicts with durable state."));
  // This column list puts server_sequence second and is separate from kEnvelopeColumns, so a new
  // envelope field has to be added in both places and to the values bound below.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO task_sync_inbox (shared_project_id, server_sequence, operation_id, actor_device_id, "
          "actor_sequence, membership_generation, key_epoch, schema_version, operation_class, ciphertext, "
          "ciphertext_hash, signature, asset_refs_json, state, received_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
          "?9, ?10, ?11, ?12, ?13, 'pending', ?14)",
          op.shared_project_id, server_sequence, op.operation_id, op.actor_device_id, op.actor_sequence,
          op.membership_generation, op.key_epoch, op.schema_version, op.operation_class, op.ciphertext,
          op.ciphertext_hash, op.signature, op.asset_refs_json, received_at),
      "Write task-sync inbox: "));
  return {};
}

}  // namespace

Result<void> journal_inbox_operation(storage::Database& database, const QueuedTaskSyncOperation& op,
                                     std::int64_t server_sequence, std::int64_t received_at) {
  // Refuses a bad sequence before the connection is taken and a transaction begun.
  if (server_sequence < 1) return fail(journal_refusal("Task-sync inbox sequence is invalid."));
  // The transaction holds the two lookups and the insert together. A repeated delivery writes
  // nothing but still passes through the commit and returns success.
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection), "Begin task-sync inbox journal: "));
    QZ_TRY_VOID(journal_in_transaction(connection, op, server_sequence, received_at));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit task-sync inbox journal: "));
    return {};
  });
}

// Rows and cursor are committed together, so the downloaded mark can't run ahead of rows that
// failed to store: if the third of five entries conflicts, the commit is not reached for the first
// two either. downloaded comes from the caller and isn't derived from the entries, so an empty
// page can still move the cursor.
Result<TaskSyncCursor, JournalPageFailure> journal_inbox_page(storage::Database& database,
                                                              std::string_view shared_project_id,
                                                              const std::vector<TaskSyncInboxEntry>& page,
                                                              std::int64_t downloaded, std::int64_t received_at) {
  if (shared_project_id.empty() || downloaded < 0) {
    return fail(JournalPageFailure{true, journal_refusal("Task-sync cursor is invalid.")});
  }
  // Tells the caller which stage failed. It stays false while the transaction begins and the
  // entries are written, and turns true before the cursor is read, so a failed commit is reported
  // as a cursor failure too. Invalid arguments above are reported the same way, though nothing was
  // read.
  bool at_cursor = false;
  auto written = database.with_connection([&](storage::Connection& connection) -> Result<TaskSyncCursor> {
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection), "Begin task-sync inbox page: "));
    for (const TaskSyncInboxEntry& entry : page) {
      QZ_TRY_VOID(journal_in_transaction(connection, entry.operation, entry.server_sequence, received_at));
    }
    at_cursor = true;
    QZ_TRY(TaskSyncCursor stored, read_cursor(connection, shared_project_id));
    // Only downloaded moves; applied and acknowledged keep their stored values, because journaled
    // rows are still waiting to be applied.
    QZ_TRY(TaskSyncCursor moved,
           move_cursor(connection, shared_project_id, stored, {downloaded, std::nullopt, std::nullopt}, received_at));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit task-sync inbox page: "));
    return moved;
  });
  if (!written) return fail(JournalPageFailure{at_cursor, std::move(written.error())});
  return std::move(*written);
}

// Returns the oldest pending rows first and leaves them pending, so a second call gives the same
// rows until something else changes their state. A limit outside 1 to kMaxTaskSyncPage is refused,
// not clamped.
Result<std::vector<TaskSyncInboxEntry>> load_pending_inbox_operations(storage::Database& database,
                                                                      std::string_view shared_project_id,
                                                                      std::int64_t limit) {
  if (shared_project_id.empty() || limit < 1 || limit > kMaxTaskSyncPage) {
    return fail(journal_refusal("Task-sync inbox request is outside its protocol bounds."));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<TaskSyncInboxEntry>> {
    return storage::query_list(
        connection,
        "SELECT " + std::string(kEnvelopeColumns) +
            ", server_sequence FROM task_sync_inbox WHERE shared_project_id = ?1 AND state = 'pending' ORDER BY "
            "server_sequence ASC LIMIT ?2",
        storage::ListSentences{"Prepare task-sync inbox: ", "Query task-sync inbox: ", "Read task-sync inbox: "},
        [](const storage::Row& row) -> Result<TaskSyncInboxEntry, storage::SqlError> {
          TaskSyncInboxEntry entry;
          QZ_TRY(entry.operation, envelope_of(row));
          // Index 12 is the server_sequence that the select appends after the twelve envelope
          // columns, 0 to 11.
          QZ_TRY(entry.server_sequence, row.int64(12));
          return entry;
        },
        shared_project_id, limit);
  });
}

// The order is total, so repeated calls agree even when rows share a created_at: two operations of
// one device queued at the same time with sequences 4 and 5 come out as 4, then 5. Reading doesn't
// change their state.
Result<std::vector<QueuedTaskSyncOperation>> load_pending_outbox_operations(storage::Database& database,
                                                                            std::string_view shared_project_id,
                                                                            std::int64_t limit) {
  if (shared_project_id.empty() || limit < 1 || limit > kMaxTaskSyncPage) {
    return fail(journal_refusal("Task-sync outbox request is outside its protocol bounds."));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<QueuedTaskSyncOperation>> {
    return storage::query_list(
        connection,
        "SELECT " + std::string(kEnvelopeColumns) +
            " FROM task_sync_outbox WHERE shared_project_id = ?1 AND state = 'pending' ORDER BY "
            "created_at ASC, actor_device_id ASC, actor_sequence ASC, operation_id ASC LIMIT ?2",
        storage::ListSentences{"Prepare task-sync outbox: ", "Query task-sync outbox: ", "Read task-sync outbox: "},
        &envelope_of, shared_project_id, limit);
  });
}

Result<void> accept_outbox_operation(storage::Database& database, std::string_view operation_id,
                                     std::int64_t server_sequence, std::int64_t now) {
  if (operation_id.empty() || server_sequence <= 0)
    return fail(journal_refusal("Task-sync acceptance has invalid identifiers."));
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The state test in the WHERE clause makes this a one-way step: a row that was accepted or
    // rejected before is not touched, and the count of changed rows tells whether this call did
    // the work.
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(connection,
                                                "UPDATE task_sync_outbox SET state = 'accepted', server_sequence = ?2, "
                                                "rejection_code = '', updated_at = ?3 WHERE operation_id = ?1 AND "
                                                "state = 'pending'",
                                                operation_id, server_sequence, now),
               "Accept task-sync outbox operation: "));
    if (changed == 1) return {};
    struct Stored {
      std::string state;
      std::optional<std::int64_t> server_sequence;
    };
    QZ_TRY(std::optional<Stored> stored,
           storage::with_context(
               storage::query_optional_row(
                   connection, "SELECT state, server_sequence FROM task_sync_outbox WHERE operation_id = ?1",
                   [](const storage::Row& row) -> Result<Stored, storage::SqlError> {
                     Stored s;
                     QZ_TRY(s.state, row.text(0));
                     QZ_TRY(s.server_sequence, row.optional_int64(1));
                     return s;
                   },
                   operation_id),
               "Read task-sync outbox acceptance: "));
    // Nothing was updated, so the stored row explains why. An acceptance repeated with the same
    // server sequence succeeds and leaves updated_at alone. An unknown id, a rejected row or an
    // acceptance under another sequence is a conflict; a null server_sequence never equals the
    // given one.
    if (stored && stored->state == "accepted" && stored->server_sequence == server_sequence) return {};
    return fail(journal_refusal("Task-sync outbox acceptance conflicts with durable state."));
  });
}

namespace {

// The first number a new operation of the device may carry: above the stored
// next number and above every queued operation of the device.
Result<std::int64_t> first_free_actor_sequence(storage::Connection& connection, std::string_view shared_project_id,
                                               std::string_view actor_device_id) {
  QZ_TRY(
      std::optional<std::int64_t> stored,
      storage::with_context(storage::query_optional_value(connection,
                                                          "SELECT next_sequence FROM task_sync_actor_sequences WHERE "
                                                          "shared_project_id = ?1 AND actor_device_id = ?2",
                                                          &storage::Row::int64, shared_project_id, actor_device_id),
                            "Read task-sync sequence reservation: "));
  // There is no filter on state, so accepted and rejected rows count as well and their numbers are
  // not handed out again. MAX over no rows is null, which COALESCE turns into 1.
  QZ_TRY(std::int64_t above_queued,
         storage::with_context(
             storage::query_one_value(connection,
                                      "SELECT COALESCE(MAX(actor_sequence) + 1, 1) FROM task_sync_outbox WHERE "
                                      "shared_project_id = ?1 AND actor_device_id = ?2",
                                      &storage::Row::int64, shared_project_id, actor_device_id),
             "Read task-sync actor sequence: "));
  // The higher source wins. A stored next number of 5 with 7 as the highest in the outbox gives 8;
  // a stored 12 with the same outbox gives 12, because 8 to 11 may be reserved without being
  // queued yet. With neither, numbering starts at 1.
  return std::max<std::int64_t>({stored.value_or(1), above_queued, 1});
}

// Overwrites the number without comparing, so it could also lower it. Both callers pass a value
// above what first_free_actor_sequence just returned on the same connection.
Result<void> store_next_actor_sequence(storage::Connection& connection, std::string_view shared_project_id,
                                       std::string_view actor_device_id, std::int64_t next) {
  QZ_TRY_VOID(
      storage::with_context(storage::execute_sql_with_params(
                                connection,
                                "INSERT INTO task_sync_actor_sequences (shared_project_id, actor_device_id, "
                                "next_sequence) VALUES (?1, ?2, ?3) ON CONFLICT(shared_project_id, actor_device_id) "
                                "DO UPDATE SET next_sequence = excluded.next_sequence",
                                shared_project_id, actor_device_id, next),
                            "Write task-sync sequence reservation: "));
  return {};
}

// The cap on count also bounds the vector that consecutive allocates.
Result<void> check_sequence_request(std::string_view shared_project_id, std::string_view actor_device_id,
                                    std::int64_t count) {
  if (shared_project_id.empty() || actor_device_id.empty() || count < 1 || count > 10'000) {
    return fail(journal_refusal("Task-sync actor sequence reservation is invalid."));
  }
  return {};
}

// Callers have to rule out overflow of first + count beforehand. For 8 and 3 it gives 8, 9, 10.
std::vector<std::int64_t> consecutive(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> numbers;
  numbers.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) numbers.push_back(first + i);
  return numbers;
}

}  // namespace

// The numbers are used up once this commits, whether or not an operation is ever queued with them,
// so gaps are possible. Two calls in a row don't return the same number for a device in a project.
Result<std::vector<std::int64_t>> reserve_actor_sequences(storage::Database& database,
                                                          std::string_view shared_project_id,
                                                          std::string_view actor_device_id, std::int64_t count) {
  QZ_TRY_VOID(check_sequence_request(shared_project_id, actor_device_id, count));
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<std::int64_t>> {
    QZ_TRY(storage::Transaction tx,
           storage::with_context(storage::Transaction::begin(connection), "Begin task-sync sequence reservation: "));
    QZ_TRY(std::int64_t first, first_free_actor_sequence(connection, shared_project_id, actor_device_id));
    // Written as a subtraction because first + count itself could overflow. For a count of 3, the
    // highest first allowed is the maximum minus 3: the numbers end one below the maximum, which
    // is then stored as the next number.
    if (first > std::numeric_limits<std::int64_t>::max() - count) {
      return fail(journal_refusal("Task-sync actor sequence is exhausted."));
    }
    QZ_TRY_VOID(store_next_actor_sequence(connection, shared_project_id, actor_device_id, first + count));
    QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit task-sync sequence reservation: "));
    return consecutive(first, count);
  });
}

// Computes the same numbers as reserve_actor_sequences but writes nothing, so two peeks can return
// the same ones. They are not held for the caller until claim_actor_sequences succeeds.
Result<std::vector<std::int64_t>> peek_actor_sequences(storage::Database& database, std::string_view shared_project_id,
                                                       std::string_view actor_device_id, std::int64_t count) {
  QZ_TRY_VOID(check_sequence_request(shared_project_id, actor_device_id, count));
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<std::int64_t>> {
    QZ_TRY(std::int64_t first, first_free_actor_sequence(connection, shared_project_id, actor_device_id));
    if (first > std::numeric_limits<std::int64_t>::max() - count) {
      return fail(journal_refusal("Task-sync actor sequence is exhausted."));
    }
    return consecutive(first, count);
  });
}

// Works on the caller's connection and opens no transaction, so that the claim stands or falls
// with the caller's other writes.
Result<void> claim_actor_sequences(storage::Connection& connection, std::string_view shared_project_id,
                                   std::string_view actor_device_id, std::int64_t first, std::int64_t last) {
  QZ_TRY(std::int64_t free, first_free_actor_sequence(connection, shared_project_id, actor_device_id));
  // If 8 and 9 were peeked and another change took them meanwhile, free is now 10 and the claim is
  // refused; if free is still 8, the claim stores 10. A range that starts above free is accepted
  // and skips the numbers between. The last test keeps last + 1 from overflowing.
  if (first < free || last < first || last == std::numeric_limits<std::int64_t>::max()) {
    return fail(journal_refusal("The shared task board changed locally; refresh it and retry the edit."));
  }
  return store_next_actor_sequence(connection, shared_project_id, actor_device_id, last + 1);
}

Result<std::int64_t> retire_rotated_outbox(storage::Database& database, std::string_view shared_project_id,
                                           std::int64_t membership_generation, std::int64_t key_epoch,
                                           std::int64_t now) {
  // Generation and key epoch must be equal as well as positive: 3 and 3 pass, 3 and 2 are refused
  // before any row is touched.
  if (shared_project_id.empty() || membership_generation < 1 || key_epoch < 1 || membership_generation != key_epoch) {
    return fail(journal_refusal("Task-sync rotation has invalid board state."));
  }
  return database.with_connection([&](storage::Connection& connection) -> Result<std::int64_t> {
    return storage::with_context(
        storage::execute_sql_with_params(connection, storage::kRetireRotatedOutboxRows, shared_project_id,
                                         membership_generation, key_epoch, now),
        "Retire rotated task-sync outbox: ");
  });
}

// A project without a stored state gives an empty optional, unlike the cursor, which falls back to
// zeros; callers have to tell "none yet" from a failed read.
Result<std::optional<TaskSyncReconstructionState>> load_task_sync_reconstruction(storage::Database& database,
                                                                                 std::string_view shared_project_id) {
  if (shared_project_id.empty()) return fail(journal_refusal("Task-sync project id is empty."));
  return database.with_connection(
      [&](storage::Connection& connection) -> Result<std::optional<TaskSyncReconstructionState>> {
        return storage::with_context(
            storage::query_optional_row(
                connection,
                "SELECT shared_project_id, canonical_state, high_water, membership_generation, key_epoch, "
                "updated_at FROM task_sync_reconstruction_state WHERE shared_project_id = ?1",
                [](const storage::Row& row) -> Result<TaskSyncReconstructionState, storage::SqlError> {
                  // Filled by position, so the indexes must follow the column order of the select
                  // above.
                  TaskSyncReconstructionState state;
                  QZ_TRY(state.shared_project_id, row.text(0));
                  QZ_TRY(state.canonical_state, row.text(1));
                  QZ_TRY(state.high_water, row.int64(2));
                  QZ_TRY(state.membership_generation, row.int64(3));
                  QZ_TRY(state.key_epoch, row.int64(4));
                  QZ_TRY(state.updated_at, row.int64(5));
                  return state;
                },
                shared_project_id),
            "Read task-sync reconstruction state: ");
      });
}

}  // namespace qz::remote
