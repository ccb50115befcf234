/*
 * Checks inserting, re-inserting, renaming and deleting sessions, with attention to the rows in
 * other tables that hang on a session. Re-insert tests change a row by SQL, insert it again and
 * look at what survived. Deletion tests take a snapshot across the related tables and compare it
 * after the call. Temporary triggers make chosen statements fail, so that error texts and rollback
 * can be checked on a real database.
 */
#include "storage/records/session_writes.hpp"

#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordsFile;

// The absent value is the model and 3 is the icon index. Inserts from this helper differ in their
// id alone, which lets two rows be compared column by column.
NewSessionRow new_row(std::string_view id) {
  return NewSessionRow{id, "Session", "/project", "starting", "2024-05-01T10:00:00Z", std::nullopt, 3, "codex"};
}

// Every column of a sessions row but its id, named by PRAGMA table_info, so
// a column added later and not reset by the re-insert shows up.
std::vector<std::string> row_without_id(RecordsFile& file, std::string_view id) {
  std::vector<std::string> columns;
  // quote() keeps kinds of value apart: a NULL prints as NULL, while the text NULL prints in
  // quotes. at(0) throws if the session does not exist, so a missing row cannot pass as an equal
  // one.
  for (const std::string& name : file.rows("SELECT name FROM pragma_table_info('sessions') WHERE name <> 'id'")) {
    columns.push_back(name + "=" +
                      file.rows("SELECT quote(" + name + ") FROM sessions WHERE id = '" + std::string(id) + "'").at(0));
  }
  return columns;
}

// Re-inserting an existing session used to be a replace, whose delete
// cascaded into the session's transcript and other rows.
TEST(SessionWrites, ReinsertKeepsChildRowsAndResetsEveryOtherColumn) {
  RecordsFile file;
  ASSERT_THAT(insert_session_row(file.db, new_row("s")), IsOk());
  // Moves the columns away from what an insert gives them and adds two child rows. A column left
  // out here would look reset even if the re-insert never touched it.
  file.sql(R"sql(
    UPDATE sessions SET reasoning_effort = 'high', cli_session_id = 'cli', closed_at = 'x', was_open = 1,
      goal_summary = 'g', goal_pinned = 1, last_finished_at = 'f', last_seen_at = 'l', is_pinned = 1,
      auto_continue = 1, worktree_path = '/w', branch = 'b', isolation = 'worktree', base_tree_sha = 't',
      had_activity = 1, team_run_id = 'r', team_role = 'lead', model = 'old';
    INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m', 's', 'user', 'hi', 't');
    INSERT INTO session_digests (session_id, digest, updated_at) VALUES ('s', 'd', 't');
  )sql");
  ASSERT_THAT(insert_session_row(file.db, new_row("s")), IsOk());
  ASSERT_THAT(insert_session_row(file.db, new_row("fresh")), IsOk());
  // fresh was inserted once from the same values, so any difference is something the re-insert
  // failed to reset. For example, a surviving branch would show as branch='b' against branch=NULL.
  EXPECT_EQ(row_without_id(file, "s"), row_without_id(file, "fresh"));
  EXPECT_THAT(file.rows("SELECT id FROM session_messages"), ElementsAre("m"));
  EXPECT_THAT(file.rows("SELECT session_id FROM session_digests"), ElementsAre("s"));
  EXPECT_THAT(file.rows("SELECT model, icon_index, agent_id, status FROM sessions WHERE id = 's'"),
              ElementsAre("NULL|3|codex|starting"));
}

// A lead reopened while its run is unfinished stays its lead; every other
// binding goes with the re-insert.
TEST(SessionWrites, ReinsertKeepsOnlyALeadsBindingToItsUnfinishedRun) {
  RecordsFile file;
  // The runs differ in status and in lead. interrupted and quota_paused count as unfinished,
  // completed does not.
  file.sql(R"sql(
    INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at) VALUES
      ('open', 'lead', '/project', '/w', 2, 'interrupted', 1), ('paused', 'paused-lead', '/project', '/w', 2,
      'quota_paused', 1), ('done', 'done-lead', '/project', '/w', 2, 'completed', 1);
  )sql");
  // Each case gives the session, the run and role it is bound to, and the two columns expected
  // after the re-insert. The binding survives when three things hold together: the role is lead,
  // the run exists unfinished, and the run names this very session as its lead.
  const struct {
    const char* id;
    const char* run;
    const char* role;
    const char* after;
  } cases[] = {
      {"lead", "open", "lead", "open|lead"},
      {"paused-lead", "paused", "lead", "paused|lead"},
      {"done-lead", "done", "lead", "NULL|NULL"},
      {"worker", "open", "worker", "NULL|NULL"},
      {"other-lead", "open", "lead", "NULL|NULL"},  // the run names another lead
      {"lost-lead", "gone", "lead", "NULL|NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The first insert creates the row without a binding. The SQL then adds one, because new_row
    // carries none, and the second insert is the one under test.
    ASSERT_THAT(insert_session_row(file.db, new_row(c.id)), IsOk());
    file.sql(std::string("UPDATE sessions SET team_run_id = '") + c.run + "', team_role = '" + c.role +
             "' WHERE id = '" + c.id + "'");
    ASSERT_THAT(insert_session_row(file.db, new_row(c.id)), IsOk());
    EXPECT_THAT(file.rows(std::string("SELECT team_run_id, team_role FROM sessions WHERE id = '") + c.id + "'"),
                ElementsAre(c.after));
  }
}

TEST(SessionWrites, PlainWritesAndCliIdLookup) {
  RecordsFile file;
  EXPECT_THAT(rename_session_row(file.db, "unknown", "x"), IsOk());
  EXPECT_THAT(mark_session_row_seen(file.db, "unknown", "t"), IsOk());
  // An unknown session and one without a CLI id both give an empty optional.
  EXPECT_THAT(get_cli_session_id(file.db, "unknown"), HasValue(std::nullopt));
  file.session("s");
  EXPECT_THAT(get_cli_session_id(file.db, "s"), HasValue(std::nullopt));
  file.sql("UPDATE sessions SET cli_session_id = 'cli' WHERE id = 's'");
  EXPECT_THAT(get_cli_session_id(file.db, "s"), HasValue(std::optional<std::string>("cli")));
  ASSERT_THAT(rename_session_row(file.db, "s", "Renamed"), IsOk());
  ASSERT_THAT(mark_session_row_seen(file.db, "s", "2024-06-01"), IsOk());
  EXPECT_THAT(file.rows("SELECT name, last_seen_at FROM sessions"), ElementsAre("Renamed|2024-06-01"));
  // A temporary trigger is visible just to the connection that created it, so file.sql and file.db
  // have to share one. The text given to RAISE becomes the tail of the expected error.
  file.sql(
      "CREATE TEMP TRIGGER refuse_b BEFORE INSERT ON sessions WHEN new.id = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  EXPECT_THAT(insert_session_row(file.db, new_row("b")), HasError(db_error("Insert session failed: refused")));
}

// Session a owns a row in each related table, b and other own a log each, and other has a lineage
// row. Two of the three lineage rows involve a, once as target and once as source. The trigger
// refuses to delete b, which lets a deletion fail after other work has been done.
struct DeletionFile : RecordsFile {
  DeletionFile() {
    for (const char* id : {"a", "b", "other"}) session(id);
    sql(R"sql(
      INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m', 'a', 'user', 'hi', 't');
      INSERT INTO session_digests (session_id, digest, updated_at) VALUES ('a', 'd', 't');
      INSERT INTO session_settings (session_id) VALUES ('a');
      INSERT INTO terminal_instances (id, session_id, name, created_at) VALUES ('term', 'a', 'shell', 't');
      INSERT INTO changelog_entries (id, session_id, timestamp, headline, description) VALUES ('e', 'a', 't', 'h', 'd');
      INSERT INTO api_logs (id, timestamp, provider, model, session_id) VALUES ('l1', 't', 'p', 'm', 'a'),
        ('l2', 't', 'p', 'm', 'b'), ('l3', 't', 'p', 'm', 'other');
      INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, checkpoint_content) VALUES
        ('a', 'x', 'codex', 'c'), ('y', 'a', 'codex', 'c'), ('other', 'z', 'codex', 'c');
      CREATE TEMP TRIGGER refuse_b BEFORE DELETE ON sessions WHEN old.id = 'b'
        BEGIN SELECT RAISE(ABORT, 'refused'); END;
    )sql");
  }
  // Lists what is left in the eight tables as one sorted list. The prefix tells which table a row
  // came from, and the sort makes two snapshots comparable with a plain equality check.
  std::vector<std::string> remaining() {
    return rows(
        "SELECT 'session ' || id FROM sessions UNION ALL SELECT 'log ' || id FROM api_logs UNION ALL "
        "SELECT 'lineage ' || target_session_id FROM handover_lineage UNION ALL "
        "SELECT 'message ' || id FROM session_messages UNION ALL SELECT 'digest ' || session_id FROM "
        "session_digests UNION ALL SELECT 'entry ' || id FROM changelog_entries UNION ALL SELECT 'settings ' || "
        "session_id FROM session_settings UNION ALL SELECT 'terminal ' || id FROM terminal_instances ORDER BY 1");
  }
};

TEST(SessionWrites, DeleteRemovesLogsLineageAndCascadedRows) {
  DeletionFile file;
  EXPECT_THAT(delete_persisted_session_rows(file.db, "a"), IsOk());
  EXPECT_THAT(delete_persisted_session_rows(file.db, "unknown"), IsOk());
  // Lineage goes from both sides: the row with target y is removed because its source is a. The
  // entry for other names neither deleted id and stays.
  EXPECT_THAT(file.remaining(), ElementsAre("lineage other", "log l2", "log l3", "session b", "session other"));
}

// A deletion that fails half-way used to leave the session's logs deleted
// but the session listed; now nothing of it goes.
TEST(SessionWrites, FailingDeletionsDeleteNothing) {
  DeletionFile file;
  const auto before = file.remaining();
  EXPECT_THAT(delete_persisted_session_rows(file.db, "b"), HasError(db_error("Delete session failed: refused")));
  // Deleting a would succeed alone, but the refusal of b undoes it too: the batch is all or
  // nothing.
  EXPECT_THAT(delete_persisted_session_batch(file.db, {"a", "b"}),
              HasError(db_error("Delete session failed: refused")));
  EXPECT_EQ(file.remaining(), before);
  EXPECT_THAT(delete_persisted_session_batch(file.db, {}), HasValue(0));
  // The count is of sessions really deleted: a counts once although it is given twice, unknown
  // adds nothing, and other makes 2.
  EXPECT_THAT(delete_persisted_session_batch(file.db, {"a", "a", "unknown", "other"}), HasValue(2));
  EXPECT_THAT(file.rows("SELECT id FROM sessions"), ElementsAre("b"));
}

}  // namespace
}  // namespace qz::storage
