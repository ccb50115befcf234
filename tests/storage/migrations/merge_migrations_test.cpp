// Merge handover runs and account usage windows from older releases.
#include "storage/database.hpp"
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

// A merge-handover table whose agent check lacks Grok keeps its rows and its
// four indexes, and accepts a Grok source afterwards.
TEST(MergeMigrations, AgentCheckGainsGrok) {
  TempDir dir;
  // The old CHECK allows only three agents, and SQLite cannot alter a CHECK in place, so the table
  // has to be rebuilt and its rows copied. The seeded row uses codex because the old definition
  // would refuse grok here.
  Database db = start_on_legacy_file(dir.db_path(), R"sql(
    CREATE TABLE merge_handover_runs (run_id TEXT PRIMARY KEY, source_session_id TEXT NOT NULL,
      target_session_id TEXT NOT NULL UNIQUE, project_path TEXT NOT NULL, project_path_key TEXT NOT NULL,
      source_worktree_path TEXT NOT NULL, source_worktree_key TEXT NOT NULL, source_branch TEXT NOT NULL,
      base_branch TEXT NOT NULL,
      source_agent_id TEXT NOT NULL CHECK (source_agent_id IN ('claude_code', 'codex', 'opencode')),
      source_model TEXT, source_effort TEXT, expected_base_head TEXT NOT NULL, artifact_commit_sha TEXT NOT NULL,
      artifact_relative_path TEXT NOT NULL, merge_sha TEXT, next_goal TEXT, stage TEXT NOT NULL, status TEXT NOT NULL,
      seed_restore_snapshot TEXT, last_error TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    INSERT INTO merge_handover_runs VALUES ('m1', 's1', 't1', '/p', '/p', '/w', '/wk', 'feature', 'main', 'codex',
      'gpt', 'high', 'h0', 'a0', 'x.md', 'ms', 'goal', 'close-source', 'active', NULL, NULL, 'c', 'u');
  )sql");
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // SELECT * pins the column order as well as the values. Most of the seeded
                  // values differ from one another, so a copy that shifted or swapped columns
                  // would normally show up as a changed string.
                  EXPECT_THAT(query_rows(c, "SELECT * FROM merge_handover_runs"),
                              ElementsAre("m1|s1|t1|/p|/p|/w|/wk|feature|main|codex|gpt|high|h0|a0|x.md|ms|goal|"
                                          "close-source|active|NULL|NULL|c|u"));
                  // The legacy script creates none of these indexes by name, so finding them
                  // proves that the start-up created them on the table now called
                  // merge_handover_runs.
                  auto indexes = testing::object_names(c, "index");
                  for (const char* index : {"idx_merge_handover_runs_active_source", "idx_merge_handover_runs_active_worktree",
                                            "idx_merge_handover_runs_active_branch", "idx_merge_handover_runs_active"}) {
                    EXPECT_THAT(indexes, Contains(index));
                  }
                  // The legacy table would refuse this row twice over: for its grok agent, and for
                  // the missing created_at and updated_at, which are NOT NULL there without a
                  // default. It therefore also requires the new definition to supply both
                  // timestamps. Run and target ids differ from those of m1 because run_id is the
                  // primary key and target_session_id is unique.
                  exec(c, "INSERT INTO merge_handover_runs (run_id, source_session_id, target_session_id, project_path, "
                          "project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
                          "source_agent_id, expected_base_head, artifact_commit_sha, artifact_relative_path, stage, "
                          "status) VALUES ('m2', 's2', 't2', '/q', '/q', '/v', '/vk', 'f', 'main', 'grok', 'h', 'a', "
                          "'y.md', 'merge-pending', 'active')");
                  return {};
                }).has_value());
}

// Usage windows gain their scope: Codex windows the Codex scope, every
// other agent's the empty one. Codex rows whose window type names a limit
// error are deleted at every start (and Claude rows with that type stay).
TEST(MergeMigrations, UsageWindowsAreScopedAndInvalidCodexWindowsRemoved) {
  TempDir dir;
  {
    // The old primary key has no scope column. The two Codex error rows spell their types
    // differently, one with underscores and one with capitals and hyphens, so the clean-up has to
    // match both forms. The Claude row with such a type is the control that shows the deletion is
    // limited by agent.
    Database db = start_on_legacy_file(dir.db_path(), R"sql(
      CREATE TABLE account_usage_windows (agent_id TEXT NOT NULL, window_type TEXT NOT NULL,
        window_duration_mins INTEGER NOT NULL DEFAULT -1, window_label TEXT, used_percent REAL,
        remaining_percent REAL, resets_at REAL, credits_balance TEXT, credits_unlimited INTEGER, plan_type TEXT,
        warning INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL,
        PRIMARY KEY (agent_id, window_type, window_duration_mins));
      CREATE INDEX idx_account_usage_windows_agent ON account_usage_windows(agent_id);
      INSERT INTO account_usage_windows VALUES
        ('codex', 'primary', 300, '5h', 12.5, 87.5, 1700000000.5, '3', 0, 'plus', 1, 7),
        ('claude_code', 'seven_day', 10080, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 8),
        ('codex', 'context_window_exceeded', -1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 9),
        ('codex', 'Usage-Limit-Exceeded', -1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 9),
        ('claude_code', 'usagelimitexceeded', -1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0, 9);
    )sql");
    ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                    // Five rows go in and three come out. The scope now sits second, between agent
                    // and window type, as in codex|codex|primary. The ORDER BY is needed because
                    // ElementsAre compares rows in sequence, and the reset time ending in .5 shows
                    // that fractions survive the copy.
                    EXPECT_THAT(query_rows(c, "SELECT * FROM account_usage_windows ORDER BY agent_id, window_type"),
                                ElementsAre("claude_code||seven_day|10080|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|8",
                                            "claude_code||usagelimitexceeded|-1|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|9",
                                            "codex|codex|primary|300|5h|12.5|87.5|1700000000.5|3|0|plus|1|7"));
                    // SQLite drops a table's indexes together with the table, so a rebuild has to
                    // create this one again.
                    EXPECT_THAT(testing::object_names(c, "index"), Contains("idx_account_usage_windows_agent"));
                    // Plants an invalid Codex row after the migration has finished, for the next
                    // start to remove. The insert names neither scope, duration nor warning, so it
                    // also relies on the new table having defaults for them.
                    exec(c, "INSERT INTO account_usage_windows (agent_id, window_type, updated_at) "
                            "VALUES ('codex', 'usagelimitexceeded', 1)");
                    return {};
                  }).has_value());
  }
  { Database db = open_main(dir.db_path()); }
  // The database was closed and opened once more before this point, so the raw connection sees
  // what that second start left in the file.
  Connection c = open_raw(dir.db_path());
  // Only the primary window is left. A count of 2 would mean the clean-up ran just once, along
  // with the table change, and missed the row planted afterwards.
  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM account_usage_windows WHERE agent_id = 'codex'"), ElementsAre("1"));
  EXPECT_THAT(query_rows(c, "SELECT sql FROM sqlite_master WHERE name = 'account_usage_windows'").front(),
              HasSubstr("scope_id"));
}

}  // namespace
}  // namespace qz::storage
