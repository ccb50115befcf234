// Files written by older releases: the oldest tables gain their later
// columns with the right defaults, task plans move to their current form,
// retired tables disappear, and open project tasks move to the backlog.
#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::column_names;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds a file in an older release's shape, then starts on it.
template <class Check>
void start_on_legacy_session_file(std::string_view legacy_sql, Check&& check) {
  // Declared before the Database so that it is destroyed after it, and the file is closed by the
  // time the folder's destructor runs.
  TempDir dir;
  Database db = testing::start_on_legacy_file(dir.db_path(), legacy_sql);
  // The check returns nothing and reports through its own expectations; this assertion covers only
  // the access to the connection.
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  check(c);
                  return {};
                }).has_value());
}

// Every table is created without its later columns and holds at least one row, because a default
// matters most for rows that existed before the column did. The inserts leave optional columns
// out, so the values expected below come from the old defaults and the migration alone.
TEST(SessionMigrations, OldTablesGainTheirLaterColumns) {
  start_on_legacy_session_file(
      R"sql(
    CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_path TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'closed', created_at TEXT NOT NULL, model TEXT,
      icon_index INTEGER NOT NULL DEFAULT 0);
    INSERT INTO sessions VALUES ('s1', 'old', '/p', 'connected', 't', 'm', 3);
    CREATE TABLE changelog_entries (id TEXT PRIMARY KEY, session_id TEXT NOT NULL REFERENCES sessions(id)
      ON DELETE CASCADE, timestamp TEXT NOT NULL, headline TEXT NOT NULL, description TEXT NOT NULL,
      category TEXT NOT NULL DEFAULT 'feature', files_changed TEXT NOT NULL DEFAULT '[]',
      turn_index INTEGER NOT NULL DEFAULT 0);
    INSERT INTO changelog_entries (id, session_id, timestamp, headline, description) VALUES ('e1', 's1', 't', 'h', 'd');
    CREATE TABLE session_messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,
      content TEXT NOT NULL, timestamp TEXT NOT NULL, thinking_content TEXT, sort_order INTEGER NOT NULL DEFAULT 0);
    INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES ('m1', 's1', 'user', 'x', 't');
    CREATE TABLE scheduled_jobs (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, name TEXT NOT NULL,
      query TEXT NOT NULL, agent_id TEXT NOT NULL DEFAULT 'claude_code', model TEXT, effort TEXT,
      enabled INTEGER NOT NULL DEFAULT 1, kind TEXT NOT NULL DEFAULT 'daily', time_of_day TEXT, days_of_week TEXT,
      run_at INTEGER, interval_minutes INTEGER, next_run_at INTEGER, last_run_at INTEGER, last_status TEXT,
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    INSERT INTO scheduled_jobs (id, project_path, name, query, created_at, updated_at) VALUES ('j1', '/p', 'n', 'q', 1, 1);
    CREATE TABLE scheduled_job_runs (id TEXT PRIMARY KEY, job_id TEXT NOT NULL, project_path TEXT NOT NULL,
      job_name TEXT NOT NULL, session_id TEXT, status TEXT NOT NULL, outcome TEXT NOT NULL DEFAULT '',
      started_at INTEGER NOT NULL, finished_at INTEGER);
    INSERT INTO scheduled_job_runs (id, job_id, project_path, job_name, status, started_at)
      VALUES ('r1', 'j1', '/p', 'n', 'done', 1);
    CREATE TABLE project_tasks (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, title TEXT NOT NULL,
      details TEXT NOT NULL DEFAULT '', status TEXT NOT NULL DEFAULT 'open', order_index INTEGER NOT NULL DEFAULT 0,
      created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
    INSERT INTO project_tasks (id, project_path, title, status, created_at, updated_at)
      VALUES ('t1', '/p', 'a', 'open', 1, 1), ('t2', '/p', 'b', 'done', 1, 1);
  )sql",
      [](Connection& c) {
        // The seven original columns come first and the added ones follow, since SQLite appends a
        // column added to an existing table. The match is exact in names and order, so a new
        // column of sessions has to be added to this list as well.
        EXPECT_THAT(column_names(c, "sessions"),
                    ElementsAre("id", "name", "project_path", "status", "created_at", "model", "icon_index",
                                "cli_session_id", "closed_at", "was_open", "agent_id", "goal_summary", "goal_pinned",
                                "last_finished_at", "last_seen_at", "is_pinned", "auto_continue", "worktree_path",
                                "branch", "isolation", "base_tree_sha", "had_activity", "reasoning_effort",
                                "team_run_id", "team_role"));
        // The old row keeps its name and gets usable values where code expects one: an agent,
        // 'shared' isolation and flags of 0. Columns for facts the old release did not record,
        // such as closed_at, stay NULL.
        EXPECT_THAT(query_rows(c, "SELECT name, agent_id, isolation, was_open, goal_pinned, is_pinned, auto_continue, "
                                  "had_activity, cli_session_id, closed_at, reasoning_effort, team_role FROM sessions"),
                    ElementsAre("old|claude_code|shared|0|0|0|0|0|NULL|NULL|NULL|NULL"));
        // This index covers a column the old table lacks, so it can be created only after agent_id
        // has been added.
        EXPECT_THAT(testing::object_names(c, "index"), Contains("idx_sessions_agent_id"));
        // Empty fields between the bars are empty texts, not NULL, which would be printed as such.
        // In order: two empty texts, 0 lines, two empty texts, an empty JSON list, an empty text
        // and a repeat count of 1.
        EXPECT_THAT(query_rows(c, "SELECT technical_details, tools_summary, lines_added, commit_hash, snapshot_tree, "
                                  "file_stats, base_tree, repeat_count FROM changelog_entries"),
                    ElementsAre("||0|||[]||1"));
        EXPECT_THAT(query_rows(c, "SELECT multi_agent_delegations, deliverables FROM session_messages"),
                    ElementsAre("0|NULL"));
        // continue_until_done is 1 for a job from before the column existed, whereas the other two
        // numeric columns start at 0.
        EXPECT_THAT(query_rows(c, "SELECT task_ids, job_type, parallel_tasks, reset_target, continue_until_done, "
                                  "chain_part, target_session_id FROM scheduled_jobs"),
                    ElementsAre("NULL|standard|0|job_agent|1|0|NULL"));
        // The text columns are empty, and part_number is 1, so an old run counts as the first
        // part.
        EXPECT_THAT(query_rows(c, "SELECT report, part_number, ended_reason, tasks_completed FROM scheduled_job_runs"),
                    ElementsAre("|1||"));
        // Only the open task changes its status; 't2' stays 'done'. Its completed_at remains NULL,
        // as the old file does not tell when it was completed and the migration does not make up a
        // time.
        EXPECT_THAT(query_rows(c, "SELECT id, status, images, completed_at, completion_note, spec, merged_into, "
                                  "needs_action, owner_membership_id, attachments FROM project_tasks ORDER BY id"),
                    ElementsAre("t1|backlog|[]|NULL||||0||[]", "t2|done|[]|NULL||||0||[]"));
      });
}

// SQLite cannot drop a UNIQUE constraint from an existing table, so the plans have to be copied
// into a new one. The two rows with their fixed dates show whether the copy is complete, and the
// other tables, two of them with rows, have to disappear.
TEST(SessionMigrations, TaskPlansMoveToTheirCurrentFormAndRetiredTablesGo) {
  start_on_legacy_session_file(
      R"sql(
    CREATE TABLE task_plans (id TEXT PRIMARY KEY, project_path TEXT NOT NULL UNIQUE, plan_json TEXT NOT NULL,
      created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO task_plans VALUES ('p1', '/a', '{"n":1}', '2023-01-01 00:00:00', '2023-02-01 00:00:00'),
                                  ('p2', '/b', '{"n":2}', '2023-03-01 00:00:00', '2023-04-01 00:00:00');
    CREATE TABLE planning_messages (id TEXT PRIMARY KEY, plan_id TEXT, content TEXT);
    INSERT INTO planning_messages VALUES ('pm', 'p1', 'hello');
    CREATE TABLE preserved_session_worktrees (session_id TEXT PRIMARY KEY, path TEXT);
    INSERT INTO preserved_session_worktrees VALUES ('s', '/wt');
    CREATE TABLE task_sync_rotation_commands (id TEXT PRIMARY KEY);
  )sql",
      [](Connection& c) {
        // Both plans become 'active', the default for a column they did not have. The dates are
        // those of the old rows; a copy that left them out would fall back to the current time.
        EXPECT_THAT(query_rows(c, "SELECT id, project_path, plan_json, status, created_at, updated_at "
                                  "FROM task_plans ORDER BY id"),
                    ElementsAre("p1|/a|{\"n\":1}|active|2023-01-01 00:00:00|2023-02-01 00:00:00",
                                "p2|/b|{\"n\":2}|active|2023-03-01 00:00:00|2023-04-01 00:00:00"));
        // The project is no longer unique: a second plan of /a is accepted.
        EXPECT_TRUE(c.execute("INSERT INTO task_plans (id, project_path, plan_json) VALUES ('p3', '/a', '{}')")
                        .has_value());
        // Indexes belong to their table and vanish when it is dropped, so they have to exist on
        // the table that ends up with the name task_plans.
        auto indexes = testing::object_names(c, "index");
        EXPECT_THAT(indexes, Contains("idx_task_plans_project"));
        EXPECT_THAT(indexes, Contains("idx_task_plans_status"));
        // The retired tables go even when they still hold rows. task_plans_v2 is the working name
        // used while plans are copied; if it were left behind, the next start would take it for an
        // interrupted migration.
        EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name IN ('planning_messages', "
                                  "'preserved_session_worktrees', 'task_sync_rotation_commands', 'task_plans_v2')"),
                    IsEmpty());
      });
}

// A task-plan migration interrupted after the old table was dropped finishes
// at the next start and keeps the rows already copied.
TEST(SessionMigrations, InterruptedTaskPlanMigrationCompletes) {
  // There is no task_plans here, only the copy under its working name, so these rows are the only
  // ones left. A start that created an empty task_plans and dropped the copy would lose them.
  start_on_legacy_session_file(
      R"sql(
    CREATE TABLE task_plans_v2 (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, plan_json TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'active', created_at TEXT NOT NULL DEFAULT (datetime('now')),
      updated_at TEXT NOT NULL DEFAULT (datetime('now')));
    INSERT INTO task_plans_v2 VALUES ('p1', '/a', '{}', 'archived', 'c', 'u');
  )sql",
      [](Connection& c) {
        // 'archived' and the odd time 'c' differ from the column defaults, so they prove that the
        // row itself was carried over and not made anew.
        EXPECT_THAT(query_rows(c, "SELECT id, status, created_at FROM task_plans"), ElementsAre("p1|archived|c"));
        EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name = 'task_plans_v2'"), IsEmpty());
      });
}

// Tasks are still created with the default 'open'; every start turns them
// into 'backlog'.
TEST(SessionMigrations, OpenProjectTasksMoveToTheBacklogAtEveryStart) {
  TempDir dir;
  // Each round is a start followed by an insert. The first stores 't1' as 'open'; the second start
  // moves it to 'backlog' before 't2' is stored. The Database closes at the end of each round, so
  // the next one is a real start on the same file.
  for (const char* id : {"t1", "t2"}) {
    Database db = open_main(dir.db_path());
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                    EXPECT_TRUE(c.execute("INSERT INTO project_tasks (id, project_path, title, created_at, updated_at) "
                                          "VALUES (?1, '/p', 'x', 1, 1)",
                                          id)
                                    .has_value());
                    return {};
                  }).has_value());
  }
  // Reading through a raw connection avoids a third start, which would move 't2' as well. That it
  // is still 'open' shows that the move happens at start-up and not on insert.
  Connection c = open_raw(dir.db_path());
  EXPECT_THAT(query_rows(c, "SELECT id, status FROM project_tasks ORDER BY id"), ElementsAre("t1|backlog", "t2|open"));
}

}  // namespace
}  // namespace qz::storage
