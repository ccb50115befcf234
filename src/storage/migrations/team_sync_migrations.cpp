// Team, shared task board and task-sync migrations: tolerated column
// additions, the rebuild of the sync journals into their V2 shape, and the
// removal of board bindings of an unsupported protocol.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>

#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/migrations/migration_steps_internal.hpp"
#include "storage/records/task_sync_tables.hpp"
#include "storage/schema/schema_internal.hpp"
#include "storage/transaction.hpp"

namespace qz::storage::migration {

namespace team_sync_migrations_detail {

// SQLite adds a NOT NULL column to a table that already has rows only with a non-NULL default, so
// existing tasks and claims start at generation 0.
constexpr std::array<std::string_view, 2> kTeamGenerationColumns = {
    "ALTER TABLE team_tasks ADD COLUMN assignment_generation INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE team_claims ADD COLUMN generation INTEGER NOT NULL DEFAULT 0",
};

// Existing ledger rows take 'root' as their turn id, while the token column has no default and
// reads NULL there, which stays distinct from a reported count of 0.
constexpr std::array<std::string_view, 2> kTeamTurnLedgerColumns = {
    "ALTER TABLE team_turn_ledger ADD COLUMN provider_turn_id TEXT NOT NULL DEFAULT 'root'",
    "ALTER TABLE team_turn_ledger ADD COLUMN provider_reported_tokens INTEGER",
};

// NULL on a run written before the counter was kept: resume derives it.
constexpr std::array<std::string_view, 1> kTeamRunControlColumns = {
    "ALTER TABLE team_run_control ADD COLUMN message_sequence INTEGER",
};

// A board row that predates these columns takes the very values that read_unsupported_bindings
// accepts, 'task-sync-v2' and 2. It therefore survives the cleanup; changing a default here
// without changing that filter would mark old boards for removal.
constexpr std::array<std::string_view, 3> kSharedTaskBoardColumns = {
    "ALTER TABLE shared_task_boards ADD COLUMN protocol_version TEXT NOT NULL DEFAULT 'task-sync-v2'",
    "ALTER TABLE shared_task_boards ADD COLUMN schema_version INTEGER NOT NULL DEFAULT 2",
    "ALTER TABLE shared_task_boards ADD COLUMN board_title TEXT NOT NULL DEFAULT ''",
};

constexpr std::string_view kOutboxDefinitionProbe =
    "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'task_sync_outbox'";
constexpr std::string_view kOutboxAssetRefsProbe =
    "SELECT EXISTS (SELECT 1 FROM pragma_table_info('task_sync_outbox') WHERE name = 'asset_refs_json')";
constexpr std::string_view kInboxAssetRefsProbe =
    "SELECT EXISTS (SELECT 1 FROM pragma_table_info('task_sync_inbox') WHERE name = 'asset_refs_json')";

// Both journals in their current shape, every row and value kept; a journal
// without asset references gets '[]' for them. A leftover *_v2_next table
// from an interrupted attempt is dropped, never reused.
std::string journal_rebuild_batch(std::string_view outbox_asset_refs, std::string_view inbox_asset_refs) {
  // SQLite cannot alter a table's constraints in place, so each journal is copied into a new table
  // that then takes the old name. The copy matches by position: the INSERT and SELECT lists must
  // keep the same columns in the same order. The index statement comes last because dropping the
  // old table drops its indexes too. The batch opens no transaction itself, so the caller must
  // hold one, or a failure between DROP and RENAME would leave no journal under its real name.
  return fmt::format(R"sql(
DROP TABLE IF EXISTS task_sync_outbox_v2_next;
CREATE TABLE task_sync_outbox_v2_next ({outbox_columns});
INSERT INTO task_sync_outbox_v2_next (
  operation_id, shared_project_id, actor_device_id, actor_sequence, membership_generation, key_epoch,
  schema_version, operation_class, ciphertext, ciphertext_hash, signature, asset_refs_json, state,
  server_sequence, rejection_code, created_at, updated_at)
SELECT
  operation_id, shared_project_id, actor_device_id, actor_sequence, membership_generation, key_epoch,
  schema_version, operation_class, ciphertext, ciphertext_hash, signature, {outbox_refs}, state,
  server_sequence, rejection_code, created_at, updated_at
FROM task_sync_outbox;
DROP TABLE task_sync_outbox;
ALTER TABLE task_sync_outbox_v2_next RENAME TO task_sync_outbox;
{outbox_index}
DROP TABLE IF EXISTS task_sync_inbox_v2_next;
CREATE TABLE task_sync_inbox_v2_next ({inbox_columns});
INSERT INTO task_sync_inbox_v2_next (
  shared_project_id, server_sequence, operation_id, actor_device_id, actor_sequence, membership_generation,
  key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, asset_refs_json, state,
  received_at, applied_at)
SELECT
  shared_project_id, server_sequence, operation_id, actor_device_id, actor_sequence, membership_generation,
  key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature, {inbox_refs}, state,
  received_at, applied_at
FROM task_sync_inbox;
DROP TABLE task_sync_inbox;
ALTER TABLE task_sync_inbox_v2_next RENAME TO task_sync_inbox;
{inbox_index}
)sql",
                     fmt::arg("outbox_columns", schema::kTaskSyncOutboxColumns),
                     fmt::arg("outbox_index", schema::kCreateTaskSyncOutboxIndex),
                     fmt::arg("inbox_columns", schema::kTaskSyncInboxColumns),
                     fmt::arg("inbox_index", schema::kCreateTaskSyncInboxIndex),
                     fmt::arg("outbox_refs", outbox_asset_refs), fmt::arg("inbox_refs", inbox_asset_refs));
}

// The result is spliced into the SELECT as SQL, so the literal carries its own quotes: false makes
// the list read signature, '[]', state. Naming the column on a table that lacks it would make the
// statement fail.
std::string_view asset_refs_expression(bool has_column) { return has_column ? "asset_refs_json" : "'[]'"; }

// Holds its own strings, since the values are still needed after the select has ended and while
// the rows they came from are being deleted.
struct UnsupportedBinding {
  std::string shared_project_id;
  std::string board_path;
  std::string role;
};

// IS NOT compares NULL as a value, so a row with a NULL protocol or schema version is collected
// too; with <> the comparison would yield NULL and skip it. Either mismatch is enough:
// 'task-sync-v2' with schema version 3 is listed.
Result<std::vector<UnsupportedBinding>> read_unsupported_bindings(Connection& connection) {
  QZ_TRY(Statement select,
         with_context(connection.prepare("SELECT shared_project_id, board_path, role FROM shared_task_boards "
                                         "WHERE protocol_version IS NOT 'task-sync-v2' OR schema_version IS NOT 2"),
                      "Prepare unsupported board cleanup: "));
  std::vector<UnsupportedBinding> bindings;
  while (true) {
    // A failed step discards the bindings read so far, so the cleanup never starts from a partial
    // list.
    QZ_TRY(bool row, with_context(select.step(), "Read unsupported board cleanup: "));
    if (!row) break;
    bindings.push_back({select.get<std::string>(0), select.get<std::string>(1), select.get<std::string>(2)});
  }
  return bindings;
}

// Issues several deletes without a transaction of its own. It relies on the one opened by
// remove_unsupported_shared_boards, so that a binding and its sync state disappear together.
Result<void> remove_binding(Connection& connection, const UnsupportedBinding& binding) {
  // An editor's board folder holds only its local copy of the shared board;
  // an owner's folder holds the owner's own tasks, which stay.
  if (binding.role == "editor") {
    QZ_TRY_VOID(with_context(connection.execute("DELETE FROM project_tasks WHERE project_path = ?1", binding.board_path),
                             "Remove retired editor tasks: "));
  }
  for (std::string_view table : kBoardTaskSyncTables) {
    // A table name cannot be a bound parameter, so it is formatted in from the constant list,
    // while the project id is bound.
    QZ_TRY_VOID(with_context(
        connection.execute(fmt::format("DELETE FROM {} WHERE shared_project_id = ?1", table), binding.shared_project_id),
        fmt::format("Clear retired task-sync state from {}: ", table)));
  }
  // This row is what read_unsupported_bindings finds. Once it is gone a later run no longer sees
  // the binding, so whatever belongs to it has to go in the same transaction.
  QZ_TRY_VOID(with_context(
      connection.execute("DELETE FROM shared_task_boards WHERE shared_project_id = ?1", binding.shared_project_id),
      "Remove unsupported shared board: "));
  return {};
}

}  // namespace team_sync_migrations_detail

// Returns success whatever the ALTER statements did. A database that already has a column, where
// SQLite reports a duplicate name, thus passes, but success does not prove that the columns exist.
Result<void> add_team_generation_columns(Connection& connection) {
  run_each_ignored(connection, team_sync_migrations_detail::kTeamGenerationColumns);
  return {};
}

Result<void> add_team_turn_ledger_columns(Connection& connection) {
  run_each_ignored(connection, team_sync_migrations_detail::kTeamTurnLedgerColumns);
  return {};
}

Result<void> add_team_message_sequence_column(Connection& connection) {
  run_each_ignored(connection, team_sync_migrations_detail::kTeamRunControlColumns);
  return {};
}

// Has to run before remove_unsupported_shared_boards on an old database: that select names
// protocol_version and schema_version and cannot be prepared without them.
Result<void> add_shared_task_board_columns(Connection& connection) {
  run_each_ignored(connection, team_sync_migrations_detail::kSharedTaskBoardColumns);
  return {};
}

// The outbox alone decides whether the work is done, because both journals are replaced in one
// transaction. Both tables must exist, since the batch selects from each.
Result<void> rebuild_task_sync_journal_v2(Connection& connection) {
  using namespace team_sync_migrations_detail;
  QZ_TRY(std::optional<std::string> definition,
         with_context(read_table_definition(connection, kOutboxDefinitionProbe),
                      "Inspect task-sync transport journal migration failed: "));
  constexpr std::string_view kAssetLead = "Inspect task-sync asset-reference migration failed: ";
  QZ_TRY(bool outbox_has_refs, with_context(probe_exists(connection, kOutboxAssetRefsProbe), kAssetLead));
  // The text search and the column probe must all agree. An outbox that has asset_refs_json but
  // whose definition lacks task.assets.set is still rebuilt, and its references are kept.
  if (definition.has_value() && contains_raw(*definition, "task.assignment.set") &&
      contains_raw(*definition, "task.assets.set") && contains_raw(*definition, "asset_refs_json") &&
      outbox_has_refs) {
    return {};
  }
  // Each journal keeps the asset references it has; only a journal without
  // the column gets '[]'.
  QZ_TRY(bool inbox_has_refs, with_context(probe_exists(connection, kInboxAssetRefsProbe), kAssetLead));
  // Opened only once a rebuild is known to be needed. SQLite's DROP, CREATE and RENAME are
  // transactional, so both swaps take effect at the commit or not at all.
  QZ_TRY(Transaction transaction,
         with_context(Transaction::begin(connection), "Begin task-sync transport journal migration failed: "));
  QZ_TRY_VOID(run_fatal(connection,
                        journal_rebuild_batch(asset_refs_expression(outbox_has_refs),
                                              asset_refs_expression(inbox_has_refs)),
                        "Rebuild task-sync transport journal for V2 failed: "));
  return with_context(transaction.commit(), "Commit task-sync transport journal migration failed: ");
}

// Returns the number of bindings removed, not of rows deleted: three bindings give 3 however many
// tasks and journal rows went with them. With none to remove it returns 0 without opening a
// transaction.
Result<std::int64_t> remove_unsupported_shared_boards(Connection& connection) {
  using namespace team_sync_migrations_detail;
  QZ_TRY(std::vector<UnsupportedBinding> bindings, read_unsupported_bindings(connection));
  if (bindings.empty()) return 0;
  QZ_TRY(Transaction transaction, with_context(Transaction::begin(connection), "Begin unsupported board cleanup: "));
  // A failure on one binding returns before the commit, so the bindings handled earlier in the
  // loop are not committed either.
  for (const UnsupportedBinding& binding : bindings) QZ_TRY_VOID(remove_binding(connection, binding));
  QZ_TRY_VOID(with_context(transaction.commit(), "Commit unsupported board cleanup: "));
  return static_cast<std::int64_t>(bindings.size());
}

}  // namespace qz::storage::migration
