/*
 * Keeps the local rows that tie a board path to a shared task board. Writes turn away a binding of
 * another protocol or schema before any SQL runs, and the reads filter on the same pair, so rows
 * of another kind stay out of their answers. Values travel by position, so the column lists in the
 * SQL, the row reader and the bound arguments have to change together. Ending a share is the one
 * operation here that spans several tables, and it does so in a single transaction.
 */
#include "storage/records/shared_board_bindings.hpp"

#include <array>

#include "core/app_error.hpp"
#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/task_sync_tables.hpp"
#include "storage/transaction.hpp"

namespace qz::storage {
namespace {

constexpr std::string_view kOnlyV2 = "Only task-sync-v2 shared boards can be stored locally.";

// The conflict clause names shared_project_id alone, so a clash on another unique column stays an
// error and does not become an update. The SET list has no created_at: a second write of the same
// board keeps the time of the first, while updated_at moves on.
constexpr std::string_view kUpsertBinding = R"sql(
INSERT INTO shared_task_boards (shared_project_id, board_path, board_title, role, owner_display_name, membership_id,
                                state, membership_generation, key_epoch, last_server_sequence, protocol_version,
                                schema_version, created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)
ON CONFLICT(shared_project_id) DO UPDATE SET
  board_path = excluded.board_path, board_title = excluded.board_title, role = excluded.role,
  owner_display_name = excluded.owner_display_name, membership_id = excluded.membership_id, state = excluded.state,
  membership_generation = excluded.membership_generation, key_epoch = excluded.key_epoch,
  last_server_sequence = excluded.last_server_sequence, protocol_version = excluded.protocol_version,
  schema_version = excluded.schema_version, updated_at = excluded.updated_at
)sql";

// The WHERE clause repeats the pair that is_current_kind tests. The two have to agree, or a
// binding could be stored and then not be listed.
constexpr std::string_view kSelectBindings = R"sql(
SELECT shared_project_id, board_path, board_title, role, owner_display_name, membership_id, state,
       membership_generation, key_epoch, last_server_sequence, protocol_version, schema_version, created_at, updated_at
FROM shared_task_boards WHERE protocol_version = 'task-sync-v2' AND schema_version = 2
ORDER BY updated_at DESC, shared_project_id ASC
)sql";

bool is_current_kind(const SharedTaskBoardBinding& binding) {
  return binding.protocol_version == "task-sync-v2" && binding.schema_version == 2;
}

// Columns 0 to 13 follow the SELECT list of kSelectBindings. The first one that fails to decode
// ends the read with its error, so no half-filled binding is returned.
Result<SharedTaskBoardBinding, SqlError> binding_of(const Row& row) {
  SharedTaskBoardBinding b;
  QZ_TRY(b.shared_project_id, row.text(0));
  QZ_TRY(b.board_path, row.text(1));
  QZ_TRY(b.board_title, row.text(2));
  QZ_TRY(b.role, row.text(3));
  QZ_TRY(b.owner_display_name, row.text(4));
  QZ_TRY(b.membership_id, row.text(5));
  QZ_TRY(b.state, row.text(6));
  QZ_TRY(b.membership_generation, row.int64(7));
  QZ_TRY(b.key_epoch, row.int64(8));
  QZ_TRY(b.last_server_sequence, row.int64(9));
  QZ_TRY(b.protocol_version, row.text(10));
  QZ_TRY(b.schema_version, row.int64(11));
  QZ_TRY(b.created_at, row.int64(12));
  QZ_TRY(b.updated_at, row.int64(13));
  return b;
}

}  // namespace

Result<std::vector<SharedTaskBoardBinding>> load_shared_task_boards(Database& database) {
  return database.with_connection([&](Connection& connection) -> Result<std::vector<SharedTaskBoardBinding>> {
    // Read before every shared-board edit: the statement is the cached one.
    const ListSentences sentences{"Prepare shared_task_boards: ", "Query shared_task_boards: ", "Row: "};
    QZ_TRY(CachedStatement statement, with_context(connection.prepare_cached(kSelectBindings), sentences.prepare));
    return query_list_with_capacity(*statement, sentences, 0, &binding_of);
  });
}

Result<void> upsert_shared_task_board(Connection& connection, const SharedTaskBoardBinding& b) {
  // Tested here as well as in the Database overload, because a caller with its own transaction
  // comes straight to this one.
  if (!is_current_kind(b)) return fail(AppError::database(std::string(kOnlyV2)));
  QZ_TRY(CachedStatement statement,
         with_context(connection.prepare_cached(kUpsertBinding), "Upsert shared_task_board failed: "));
  QZ_TRY_VOID(with_context(
      execute_with_params(*statement, b.shared_project_id, b.board_path, b.board_title, b.role, b.owner_display_name,
                          b.membership_id, b.state, b.membership_generation, b.key_epoch, b.last_server_sequence,
                          b.protocol_version, b.schema_version, b.created_at, b.updated_at),
      "Upsert shared_task_board failed: "));
  return {};
}

Result<void> upsert_shared_task_board(Database& database, const SharedTaskBoardBinding& binding) {
  // Tested ahead of with_connection, so a refused binding never asks for the connection.
  if (!is_current_kind(binding)) return fail(AppError::database(std::string(kOnlyV2)));
  return database.with_connection(
      [&](Connection& connection) -> Result<void> { return upsert_shared_task_board(connection, binding); });
}

Result<bool> board_path_is_sync_guarded(Database& database, std::string_view board_path) {
  if (is_blank(board_path)) return false;
  return database.with_connection([&](Connection& connection) -> Result<bool> {
    // EXISTS gives one row, 1 or 0, even for an unknown path, so there is a value to read in
    // either case. A path whose only binding is 'left' or 'revoked' gives 0, and the answer is
    // false.
    QZ_TRY(std::int64_t bound,
           with_context(query_one_value(connection,
                                        "SELECT EXISTS (SELECT 1 FROM shared_task_boards WHERE board_path = ?1 AND "
                                        "protocol_version = 'task-sync-v2' AND schema_version = 2 AND state IN "
                                        "('key_pending', 'active', 'paused'))",
                                        &Row::int64, board_path),
                        "Read task-board sync guard: "));
    return bound != 0;
  });
}

Result<void> remove_unshared_owner_binding(Database& database, const SharedTaskBoardBinding& binding) {
  if (!is_current_kind(binding)) return fail(AppError::database(std::string(kOnlyV2)));
  // This looks at the caller's copy; the DELETE below tests the role again on the stored row,
  // since the two can differ.
  if (binding.role != "owner") {
    return fail(AppError::database(std::string("Only an owner binding can be removed after unsharing.")));
  }
  return database.with_connection([&](Connection& connection) -> Result<void> {
    QZ_TRY(Transaction tx, with_context(Transaction::begin(connection), "Begin shared-board unshare tx: "));
    // Id, path and role must all match. If the stored path or role has changed since the caller
    // read the binding, no row matches and `removed` is 0.
    QZ_TRY(std::int64_t removed,
           with_context(execute_sql_with_params(connection,
                                                "DELETE FROM shared_task_boards WHERE shared_project_id = ?1 AND "
                                                "board_path = ?2 AND role = 'owner'",
                                                binding.shared_project_id, binding.board_path),
                        "Delete shared-board binding: "));
    // Returns before the commit and before the sync tables are touched, so an outdated binding
    // clears nothing.
    if (removed != 1) {
      return fail(
          AppError::database(std::string("The local owner board binding changed before unsharing could finish.")));
    }
    // SQL cannot bind a table name, so it is joined into the text; the names come from a constant
    // array, and the board id is still bound. The row counts are not looked at: a table with no
    // rows for this board is no failure.
    for (const std::string_view table : kBoardTaskSyncTables) {
      QZ_TRY_VOID(with_context(
          execute_sql_with_params(connection, "DELETE FROM " + std::string(table) + " WHERE shared_project_id = ?1",
                                  binding.shared_project_id),
          "Clear retired task-sync state: "));
    }
    QZ_TRY_VOID(with_context(tx.commit(), "Commit shared-board unshare tx: "));
    return {};
  });
}

}  // namespace qz::storage
