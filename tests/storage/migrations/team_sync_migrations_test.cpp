// Team and task-sync tables from older releases, the journal rebuild and the
// clean-up of unsupported shared boards.
#include "storage/database.hpp"
#include "storage/migrations/migration_steps_internal.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::start_on_legacy_file;
using testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// An old turn ledger (no provider turn id, one active turn per member) gains
// the column and the per-provider-turn index in place of the old one; the
// index then admits a root turn and a child turn of one member together.
TEST(TeamMigrations, OldTurnLedgerGetsTheProviderTurnIndex) {
  TempDir dir;
  // The ledger row references team_runs, so 'run' is inserted first. Turn 't1' is active for
  // member 'm' under the old index on (run_id, session_id), the state the new index must take
  // over. The ledger has no provider_turn_id or provider_reported_tokens column, and team_tasks
  // has no assignment_generation.
  Database db = start_on_legacy_file(dir.db_path(), R"sql(
    CREATE TABLE team_runs (id TEXT PRIMARY KEY, lead_session_id TEXT NOT NULL, project_path TEXT NOT NULL,
      workspace_path TEXT NOT NULL, multiplier INTEGER NOT NULL, status TEXT NOT NULL,
      mode TEXT NOT NULL DEFAULT 'advisory', config_json TEXT NOT NULL DEFAULT '{}', created_at INTEGER NOT NULL,
      completed_at INTEGER);
    INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
      VALUES ('run', 'lead', '/p', '/p', 3, 'running', 1);
    CREATE TABLE team_turn_ledger (id TEXT PRIMARY KEY, run_id TEXT NOT NULL REFERENCES team_runs(id),
      session_id TEXT NOT NULL, member_role TEXT NOT NULL, task_id TEXT NOT NULL,
      assignment_generation INTEGER NOT NULL DEFAULT 0, turn_kind TEXT NOT NULL, model TEXT NOT NULL,
      effort TEXT NOT NULL, mode TEXT NOT NULL, rework INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL,
      input_tokens INTEGER, output_tokens INTEGER, reasoning_tokens INTEGER, cached_input_tokens INTEGER,
      duration_ms INTEGER, cancellation_epoch INTEGER NOT NULL DEFAULT 0, started_at INTEGER NOT NULL,
      completed_at INTEGER);
    CREATE UNIQUE INDEX idx_team_turn_one_active_member ON team_turn_ledger(run_id, session_id) WHERE status = 'active';
    INSERT INTO team_turn_ledger (id, run_id, session_id, member_role, task_id, turn_kind, model, effort, mode,
      status, started_at) VALUES ('t1', 'run', 'm', 'worker', 'task', 'work', 'gpt', 'high', 'build', 'active', 5);
    CREATE TABLE team_tasks (id TEXT PRIMARY KEY, run_id TEXT NOT NULL, label TEXT NOT NULL, title TEXT NOT NULL,
      goal TEXT NOT NULL DEFAULT '', files_json TEXT NOT NULL DEFAULT '[]', depends_on_json TEXT NOT NULL DEFAULT '[]',
      wave_index INTEGER NOT NULL DEFAULT 0, status TEXT NOT NULL, assigned_session_id TEXT, result_summary TEXT,
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    INSERT INTO team_tasks (id, run_id, label, title, status, created_at, updated_at)
      VALUES ('k', 'run', 'A', 'a', 'open', 1, 1);
  )sql");
  // The checks inside the lambda use EXPECT because GoogleTest's ASSERT macros return void, which
  // does not compile in a function that returns Result<void>. ASSERT_TRUE outside covers only the
  // success of with_connection itself.
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // The old row becomes a root turn, and its reported token count stays NULL
                  // because the old ledger had no such value.
                  EXPECT_THAT(query_rows(c, "SELECT id, provider_turn_id, provider_reported_tokens FROM team_turn_ledger"),
                              ElementsAre("t1|root|NULL"));
                  EXPECT_THAT(query_rows(c, "SELECT assignment_generation FROM team_tasks"), ElementsAre("0"));
                  // The old index has to be gone, not just joined by the new one: while it
                  // existed, any second active turn of 'm' in 'run' would be refused, whatever its
                  // provider turn id.
                  auto indexes = testing::object_names(c, "index");
                  EXPECT_THAT(indexes, Contains("idx_team_turn_one_active_provider"));
                  EXPECT_THAT(indexes, Not(Contains("idx_team_turn_one_active_member")));
                  // Run, member and status equal those of 't1', so apart from the fresh id in ?1
                  // only the provider turn id in ?2 decides whether the row is admitted.
                  const std::string insert =
                      "INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, "
                      "turn_kind, model, effort, mode, status, started_at) "
                      "VALUES (?1, 'run', 'm', ?2, 'worker', 'task', 'work', 'gpt', 'high', 'build', 'active', 6)";
                  // 't1' holds 'root' for this member, so 'native-1' does not collide even though
                  // both turns are active.
                  EXPECT_TRUE(c.execute(insert, "child", "native-1").has_value());
                  // The id is new, so the primary key is not what refuses this row. It collides
                  // with 't1', whose 'root' came from the migration, which shows that the index
                  // also covers migrated rows.
                  EXPECT_FALSE(c.execute(insert, "second-root", "root").has_value());
                  return {};
                }).has_value());
}

// The outbox CHECK admits just two operation classes, which marks the journal as old. The leftover
// table has one unrelated column, so a rebuild that reused it could not copy the rows in. The
// placeholders for a journal's column, its name in the INSERT and its value must be filled or
// emptied together, or the INSERT no longer fits the table.
constexpr std::string_view kOldJournal = R"sql(
  CREATE TABLE task_sync_outbox (operation_id TEXT PRIMARY KEY, shared_project_id TEXT NOT NULL,
    actor_device_id TEXT NOT NULL, actor_sequence INTEGER NOT NULL, membership_generation INTEGER NOT NULL,
    key_epoch INTEGER NOT NULL, schema_version INTEGER NOT NULL,
    operation_class TEXT NOT NULL CHECK (operation_class IN ('task.create', 'task.delete')),
    ciphertext TEXT NOT NULL, ciphertext_hash TEXT NOT NULL, signature TEXT NOT NULL, {outbox_refs}
    state TEXT NOT NULL, server_sequence INTEGER, rejection_code TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
  CREATE TABLE task_sync_inbox (shared_project_id TEXT NOT NULL, server_sequence INTEGER NOT NULL,
    operation_id TEXT NOT NULL UNIQUE, actor_device_id TEXT NOT NULL, actor_sequence INTEGER NOT NULL,
    membership_generation INTEGER NOT NULL, key_epoch INTEGER NOT NULL, schema_version INTEGER NOT NULL,
    operation_class TEXT NOT NULL, ciphertext TEXT NOT NULL, ciphertext_hash TEXT NOT NULL, signature TEXT NOT NULL,
    {inbox_refs} state TEXT NOT NULL, received_at INTEGER NOT NULL, applied_at INTEGER,
    PRIMARY KEY (shared_project_id, server_sequence));
  CREATE TABLE task_sync_outbox_v2_next (leftover TEXT);
  INSERT INTO task_sync_outbox_v2_next VALUES ('from an interrupted attempt');
  INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence,
    membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature,
    {outbox_refs_column} state, server_sequence, created_at, updated_at)
    VALUES ('op1', 'b', 'dev', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', {outbox_refs_value} 'accepted', 4, 10, 11);
  INSERT INTO task_sync_inbox (shared_project_id, server_sequence, operation_id, actor_device_id, actor_sequence,
    membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, signature,
    {inbox_refs_column} state, received_at, applied_at)
    VALUES ('b', 4, 'op1', 'dev', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', {inbox_refs_value} 'applied', 12, 13);
)sql";

std::string old_journal(bool with_refs) {
  std::string sql(kOldJournal);
  // Each search starts again from the beginning, so a value must not contain its own key or the
  // loop would not end. The closing brace is part of the key, which keeps "{outbox_refs}" from
  // matching inside "{outbox_refs_column}".
  auto put = [&](std::string_view key, std::string_view value) {
    for (auto at = sql.find(key); at != std::string::npos; at = sql.find(key)) sql.replace(at, key.size(), value);
  };
  // The trailing comma belongs to the value, so an empty replacement still leaves valid SQL in
  // front of the state column.
  put("{outbox_refs}", with_refs ? "asset_refs_json TEXT NOT NULL DEFAULT '[]'," : "");
  put("{inbox_refs}", with_refs ? "asset_refs_json TEXT NOT NULL DEFAULT '[]'," : "");
  put("{outbox_refs_column}", with_refs ? "asset_refs_json," : "");
  put("{inbox_refs_column}", with_refs ? "asset_refs_json," : "");
  // The two journals get different references, ["out"] and ["in"], so a rebuild that mixed them up
  // would show in the rows.
  put("{outbox_refs_value}", with_refs ? "'[\"out\"]'," : "");
  put("{inbox_refs_value}", with_refs ? "'[\"in\"]'," : "");
  return sql;
}

// Journals without the V2 operation classes are rebuilt with every row and
// value; asset references are kept where the journal had them and '[]'
// otherwise. A leftover rebuild table is replaced, not reused. The rebuilt
// journals accept the V2 classes.
TEST(TaskSyncMigrations, OldJournalsAreRebuiltWithTheirRows) {
  // Each pass makes its own folder and legacy file, so the second variant does not meet a journal
  // that the first has already rebuilt.
  for (bool with_refs : {false, true}) {
    SCOPED_TRACE(with_refs ? "journals with asset references" : "journals without asset references");
    TempDir dir;
    Database db = start_on_legacy_file(dir.db_path(), old_journal(with_refs));
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                    // SELECT * also pins the column order, with the references between signature
                    // and state. In the tail "accepted|4||10|11" the sequence is 4, the empty
                    // field is the default rejection_code, and 10 and 11 are the two times.
                    EXPECT_THAT(query_rows(c, "SELECT * FROM task_sync_outbox"),
                                ElementsAre(std::string("op1|b|dev|1|1|1|2|task.create|c|h|s|") +
                                            (with_refs ? "[\"out\"]" : "[]") + "|accepted|4||10|11"));
                    // The inbox starts with its key, board 'b' and sequence 4, and ends with
                    // received_at 12 and applied_at 13, so swapped times would be noticed.
                    EXPECT_THAT(query_rows(c, "SELECT * FROM task_sync_inbox"),
                                ElementsAre(std::string("b|4|op1|dev|1|1|1|2|task.create|c|h|s|") +
                                            (with_refs ? "[\"in\"]" : "[]") + "|applied|12|13"));
                    // The legacy script creates neither index, so both must come from the start.
                    auto indexes = testing::object_names(c, "index");
                    EXPECT_THAT(indexes, Contains("idx_task_sync_outbox_flush"));
                    EXPECT_THAT(indexes, Contains("idx_task_sync_inbox_apply"));
                    // This covers the leftover table as well as the one the rebuild itself used.
                    EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name LIKE '%v2_next%'"), IsEmpty());
                    // The old CHECK would refuse 'task.assets.set'. The INSERT leaves out
                    // asset_refs_json, so the rebuilt table must also accept a row that does not
                    // give it.
                    exec(c, "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, "
                            "actor_sequence, membership_generation, key_epoch, schema_version, operation_class, "
                            "ciphertext, ciphertext_hash, signature, state, created_at, updated_at) VALUES "
                            "('op2', 'b', 'dev', 2, 1, 1, 2, 'task.assets.set', 'c', 'h', 's', 'pending', 1, 1)");
                    return {};
                  }).has_value());
  }
}

// A current journal is left alone: no transaction, no rebuild.
TEST(TaskSyncMigrations, CurrentJournalIsLeftAlone) {
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  exec(c, "BEGIN");  // a rebuild would have to begin its own transaction and fail
  // The call must recognise the schema that the start above created and succeed inside the open
  // transaction.
  EXPECT_TRUE(migration::rebuild_task_sync_journal_v2(c).has_value());
  // SQLite refuses ROLLBACK when no transaction is open, so this step relies on the call having
  // left the outer one in place.
  exec(c, "ROLLBACK");
}

// An editor binding of an old protocol loses its board folder's tasks, its
// rows in all five sync tables and the binding; an owner binding of an old
// schema version keeps the folder's tasks; a current binding keeps all.
TEST(TaskSyncMigrations, UnsupportedBoardsAreRemovedWithTheirSyncState) {
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  {
    // The rows are added between two starts: the first creates the tables, the second does the
    // clean-up. The block closes this connection before the second start.
    Connection c = open_raw(dir.db_path());
    // Each unsupported binding departs from 'current' in one version only: 'editor-v1' in the
    // protocol, 'owner-s1' in the schema version. Tasks belong to a board through project_path,
    // which equals its board_path.
    exec(c, R"sql(
      INSERT INTO shared_task_boards (shared_project_id, board_path, role, state, protocol_version, schema_version,
                                      created_at, updated_at) VALUES
        ('editor-v1', '/editor', 'editor', 'active', 'task-sync-v1', 2, 1, 1),
        ('owner-s1', '/owner', 'owner', 'active', 'task-sync-v2', 1, 1, 1),
        ('current', '/current', 'editor', 'active', 'task-sync-v2', 2, 1, 1);
      INSERT INTO project_tasks (id, project_path, title, status, created_at, updated_at) VALUES
        ('te', '/editor', 'e', 'backlog', 1, 1), ('to', '/owner', 'o', 'backlog', 1, 1),
        ('tc', '/current', 'c', 'backlog', 1, 1);
    )sql");
    // All three boards get the same set of sync rows, so what survives depends on the binding
    // alone.
    for (const char* board : {"editor-v1", "owner-s1", "current"}) {
      std::string b(board);
      // Operation ids carry the board name, as in 'op-current', because they must be unique across
      // boards. The last two INSERTs name no columns, so adding a column to either table means
      // adding a value here.
      exec(c, "INSERT INTO task_sync_outbox (operation_id, shared_project_id, actor_device_id, actor_sequence, "
              "membership_generation, key_epoch, schema_version, operation_class, ciphertext, ciphertext_hash, "
              "signature, state, created_at, updated_at) VALUES ('op-" + b + "', '" + b +
              "', 'd', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', 1, 1);"
              "INSERT INTO task_sync_inbox (shared_project_id, server_sequence, operation_id, actor_device_id, "
              "actor_sequence, membership_generation, key_epoch, schema_version, operation_class, ciphertext, "
              "ciphertext_hash, signature, state, received_at) VALUES ('" + b + "', 1, 'in-" + b +
              "', 'd', 1, 1, 1, 2, 'task.create', 'c', 'h', 's', 'pending', 1);"
              "INSERT INTO task_sync_cursors (shared_project_id, updated_at) VALUES ('" + b + "', 1);"
              "INSERT INTO task_sync_reconstruction_state VALUES ('" + b + "', '{}', 1, 1, 1, 1);"
              "INSERT INTO task_sync_actor_sequences VALUES ('" + b + "', 'd', 2);");
    }
  }
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  EXPECT_THAT(query_rows(c, "SELECT shared_project_id FROM shared_task_boards"), ElementsAre("current"));
  // 'te' went with the editor board, while 'to' stays although its owner binding is gone.
  EXPECT_THAT(query_rows(c, "SELECT id FROM project_tasks ORDER BY id"), ElementsAre("tc", "to"));
  // Every one of these tables held rows for three boards, so a table the clean-up forgot would
  // still list the removed ones.
  for (const char* table : {"task_sync_outbox", "task_sync_inbox", "task_sync_cursors",
                            "task_sync_reconstruction_state", "task_sync_actor_sequences"}) {
    SCOPED_TRACE(table);
    EXPECT_THAT(query_rows(c, std::string("SELECT DISTINCT shared_project_id FROM ") + table), ElementsAre("current"));
  }
  // With only the supported board left, a direct call must succeed and report 0, so repeating the
  // clean-up is harmless to that board.
  auto none = migration::remove_unsupported_shared_boards(c);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
}

// Old board bindings gain the protocol columns with the values that make
// them supported, and are kept.
TEST(TaskSyncMigrations, OldBoardsGainTheirProtocolColumns) {
  TempDir dir;
  // This form lacks protocol_version, schema_version and board_title. The binding is an editor's,
  // the role for which an unsupported version would also cost the folder's tasks.
  Database db = start_on_legacy_file(dir.db_path(), R"sql(
    CREATE TABLE shared_task_boards (shared_project_id TEXT PRIMARY KEY, board_path TEXT NOT NULL UNIQUE,
      role TEXT NOT NULL, owner_display_name TEXT NOT NULL DEFAULT '', membership_id TEXT NOT NULL DEFAULT '',
      state TEXT NOT NULL, membership_generation INTEGER NOT NULL DEFAULT 1, key_epoch INTEGER NOT NULL DEFAULT 1,
      last_server_sequence INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    INSERT INTO shared_task_boards (shared_project_id, board_path, role, state, created_at, updated_at)
      VALUES ('b', '/b', 'editor', 'active', 1, 2);
  )sql");
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // The result ends in a bar because board_title, the fourth column, is empty. Had
                  // the new columns received older versions, the clean-up of unsupported boards
                  // would have had reason to remove this row.
                  EXPECT_THAT(query_rows(c, "SELECT shared_project_id, protocol_version, schema_version, board_title "
                                            "FROM shared_task_boards"),
                              ElementsAre("b|task-sync-v2|2|"));
                  return {};
                }).has_value());
}

}  // namespace
}  // namespace qz::storage
