// Handover tables from older releases, the ownership heal, the workspace-key
// normalization and the one-active-run rule.
#include <unistd.h>

#include "core/log/capture_logs.hpp"
#include "storage/database.hpp"
#include "storage/migrations/handover_ownership.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using migration::AbandonedHandoverLock;
using migration::release_abandoned_handover_ownership;
using testing::exec;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::start_on_legacy_file;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Replaces each occurrence of from and resumes the search behind the inserted text, so a
// replacement that contains from is not expanded again. from must not be empty, or the loop would
// not end. The text is inserted without SQL quoting, so paths used here must hold no single quote.
std::string replace_all_in_sql(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Returns the CREATE TABLE text that SQLite stores, or an empty string when the table is absent.
// An empty string satisfies Not(HasSubstr(...)), so a negative check on it needs another check
// that the table exists.
std::string handover_runs_definition(Connection& c) {
  auto rows = query_rows(c, "SELECT sql FROM sqlite_master WHERE name = 'handover_runs'");
  return rows.empty() ? std::string() : rows.front();
}

// Older definitions of handover_runs: with the completion check that only
// allowed OpenCode targets to complete, without the verified phase, without
// Grok. Whatever the combination, one start reaches the current definition
// and keeps the rows; a missing workspace key becomes the workspace path.
TEST(HandoverMigrations, OlderRunTablesReachTheCurrentDefinitionWithTheirRows) {
  struct Case {
    const char* name;
    // The provider and phase lists are pasted as they are into CHECK (... IN (...)), so they carry
    // their own quotes and commas.
    const char* providers;
    const char* phases;
    // Follows directly after the last column, so a constraint brings its own leading comma and an
    // empty string adds nothing.
    const char* table_check;
    bool has_workspace_key;
  };
  // The first case spells its check with a capital S in Status and a line break inside, so a
  // migration that looked for one fixed spelling would miss it.
  const Case cases[] = {
      {"completion check, no verified phase, no grok", "'claude_code', 'codex', 'opencode'",
       "'preparing', 'pre_ack', 'target_owned', 'uncertain'",
       ",\n  CHECK (Status != 'completed'\n    OR target_provider = 'opencode')", false},
      {"no verified phase", "'claude_code', 'codex', 'opencode'",
       "'preparing', 'pre_ack', 'target_owned', 'uncertain'", "", true},
      {"no grok only", "'claude_code', 'codex', 'opencode'",
       "'preparing', 'pre_ack', 'target_owned', 'target_verified', 'uncertain'", "", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    // Resolved first, because the temporary directory may itself be reached through a link and the
    // expected key is compared as exact text.
    const std::string workspace = std::filesystem::canonical(dir.path()).string();
    // The INSERT names its columns because source_workspace_key exists in only some cases. Where
    // it does exist it is left out of the list and so starts as NULL, which gives both ways for a
    // key to be missing.
    std::string legacy = std::string(R"sql(
      CREATE TABLE handover_runs (
        run_id TEXT PRIMARY KEY, source_session_id TEXT NOT NULL, target_session_id TEXT,
        source_workspace_path TEXT NOT NULL, )sql") +
                         (test.has_workspace_key ? "source_workspace_key TEXT, " : "") + R"sql(
        source_branch TEXT, target_provider TEXT NOT NULL CHECK (target_provider IN ()sql" + test.providers + R"sql()),
        phase TEXT NOT NULL CHECK (phase IN ()sql" + test.phases + R"sql()),
        status TEXT NOT NULL CHECK (status IN ('active', 'completed', 'failed', 'cancelled')),
        created_at TEXT NOT NULL, updated_at TEXT NOT NULL)sql" + test.table_check + R"sql();
      INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, source_branch,
                                 target_provider, phase, status, created_at, updated_at)
        VALUES ('h1', 's1', NULL, '{ws}', 'feature', 'opencode', 'target_owned', 'completed', 'c1', 'u1'),
               ('h2', 's2', 't2', '{ws}', NULL, 'codex', 'pre_ack', 'failed', 'c2', 'u2');
    )sql";
    Database db = start_on_legacy_file(dir.db_path(), replace_all_in_sql(legacy, "{ws}", workspace));
    Connection c = open_raw(dir.db_path());
    // recovery_snapshot was not in the legacy table, so old rows read NULL there. The old
    // created_at and updated_at must come through unchanged, although the rows were copied.
    EXPECT_THAT(query_rows(c, "SELECT run_id, source_session_id, target_session_id, source_workspace_path, "
                              "source_workspace_key, source_branch, target_provider, phase, status, "
                              "recovery_snapshot, created_at, updated_at FROM handover_runs ORDER BY run_id"),
                ElementsAre("h1|s1|NULL|" + workspace + "|" + workspace + "|feature|opencode|target_owned|completed|NULL|c1|u1",
                            "h2|s2|t2|" + workspace + "|" + workspace + "|NULL|codex|pre_ack|failed|NULL|c2|u2"));
    std::string definition = handover_runs_definition(c);
    EXPECT_THAT(definition, HasSubstr("'grok'"));
    EXPECT_THAT(definition, HasSubstr("'target_verified'"));
    // The pattern includes the equals sign and the closing bracket, so it matches the old
    // completion check but not the provider list, which also contains 'opencode'.
    EXPECT_THAT(definition, Not(HasSubstr("= 'opencode')")));
    // A completed Codex hand-off and a Grok target are accepted now.
    exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
            "target_provider, phase, status) VALUES ('h3', 's3', '/w3', '/w3', 'grok', 'target_verified', 'completed')");
    // A rebuild that succeeded must not leave the old table behind under a handover_runs_legacy
    // name.
    EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name LIKE 'handover_runs_legacy%'"), IsEmpty());
  }
}

// A row that breaks the new definition stops the start with the rebuild's
// text, and the old table stays exactly as it was.
TEST(HandoverMigrations, FailedRebuildKeepsTheOldTable) {
  TempDir dir;
  // This table has no CHECK constraints, so the phase 'dreaming' is accepted here and is refused
  // only when the row is copied into the current definition.
  constexpr std::string_view kLegacy = R"sql(
    CREATE TABLE handover_runs (run_id TEXT PRIMARY KEY, source_session_id TEXT NOT NULL, target_session_id TEXT,
      source_workspace_path TEXT NOT NULL, source_workspace_key TEXT, source_branch TEXT,
      target_provider TEXT NOT NULL, phase TEXT NOT NULL, status TEXT NOT NULL,
      created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    INSERT INTO handover_runs VALUES ('h1', 's1', NULL, '/w', '/w', NULL, 'codex', 'dreaming', 'failed', 'c', 'u');
  )sql";
  {
    // The scope closes this connection before the database is opened for the migration.
    Connection legacy = open_raw(dir.db_path());
    exec(legacy, kLegacy);
  }
  // open_main_database returns the failure as a value, which the test needs in order to read its
  // text.
  auto opened = open_main_database(dir.db_path());
  ASSERT_FALSE(opened.has_value());
  // Only the start is compared; what SQLite adds after "CHECK constraint failed" is left open.
  EXPECT_THAT(opened.error().display(),
              ::testing::StartsWith("Database error: Failed to migrate verified handover ownership: CHECK constraint failed"));
  Connection after = open_raw(dir.db_path());
  EXPECT_THAT(handover_runs_definition(after), Not(HasSubstr("target_verified")));
  // Finding the row under the original table name shows that the failed attempt was undone as a
  // whole, including anything it had already renamed or created.
  EXPECT_THAT(query_rows(after, "SELECT run_id, phase FROM handover_runs"), ElementsAre("h1|dreaming"));
  EXPECT_THAT(query_rows(after, "SELECT name FROM sqlite_master WHERE name LIKE 'handover_runs_legacy%'"), IsEmpty());
}

// The old lineage bound of 2 MiB is widened to 8 MiB once; the rows stay.
TEST(HandoverMigrations, LineageCheckpointBoundIsWidened) {
  TempDir dir;
  // The bound is on bytes, not characters: casting to BLOB makes length() count bytes, and 2097152
  // is 2 times 1024 times 1024.
  Database db = start_on_legacy_file(dir.db_path(), R"sql(
    CREATE TABLE handover_lineage (target_session_id TEXT PRIMARY KEY, source_session_id TEXT NOT NULL,
      source_provider TEXT NOT NULL, source_model TEXT,
      checkpoint_content TEXT NOT NULL CHECK (length(CAST(checkpoint_content AS BLOB)) <= 2097152),
      created_at TEXT NOT NULL DEFAULT (datetime('now')));
    CREATE INDEX idx_handover_lineage_source ON handover_lineage(source_session_id);
    INSERT INTO handover_lineage VALUES ('t1', 's1', 'codex', 'gpt', 'seed', 'c');
  )sql");
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  EXPECT_THAT(query_rows(c, "SELECT target_session_id, source_model, checkpoint_content, created_at "
                                            "FROM handover_lineage"),
                              ElementsAre("t1|gpt|seed|c"));
                  // Dropping a table in SQLite drops its indexes too, so a rebuild must create
                  // this one again.
                  EXPECT_THAT(testing::object_names(c, "index"), ::testing::Contains("idx_handover_lineage_source"));
                  const std::string insert =
                      "INSERT INTO handover_lineage (target_session_id, source_session_id, source_provider, "
                      "checkpoint_content) VALUES (?1, 's', 'codex', ?2)";
                  // 3 << 20 is 3145728 bytes, over the old bound of 2097152 and under the new one
                  // of 8388608. It can only be stored if the bound has really moved.
                  EXPECT_TRUE(c.execute(insert, "three", std::string(3 << 20, 'x')).has_value());
                  // 9 << 20 is 9437184 bytes and must still be refused, so the check was widened
                  // and not dropped.
                  auto nine = c.execute(insert, "nine", std::string(9 << 20, 'x'));
                  EXPECT_FALSE(nine.has_value());
                  return {};
                }).has_value());
}

// Two active hand-offs of one source session, or of one workspace (here two
// spellings of the same folder, through a link), are both failed at start-up
// with a fresh updated_at; from then on the database refuses a second one.
TEST(HandoverMigrations, DuplicateActiveRunsAreFailedAndThenRefused) {
  TempDir dir;
  // The folder's real path is the key that both spellings must end up with, so it is resolved
  // before it goes into the SQL and the expectations.
  const std::filesystem::path workspace = std::filesystem::canonical(dir.path()) / "ws";
  std::filesystem::create_directory(workspace);
  std::filesystem::create_directory_symlink(workspace, dir.path() / "link");
  // There is no source_workspace_key column, so the keys have to be worked out at start-up. The
  // same-folder pair names one folder once with a trailing slash and once through the link. All
  // rows are an hour old, which makes a renewed updated_at easy to tell from the seeded one.
  std::string legacy = R"sql(
    CREATE TABLE handover_runs (run_id TEXT PRIMARY KEY, source_session_id TEXT NOT NULL, target_session_id TEXT,
      source_workspace_path TEXT NOT NULL, source_branch TEXT,
      target_provider TEXT NOT NULL CHECK (target_provider IN ('claude_code', 'codex', 'opencode', 'grok')),
      phase TEXT NOT NULL CHECK (phase IN ('preparing', 'pre_ack', 'target_owned', 'target_verified', 'uncertain')),
      status TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
    INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, target_provider,
                               phase, status, created_at, updated_at)
      VALUES ('same-session-1', 's1', 't', '{ws}', 'codex', 'preparing', 'active', 'c', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')),
             ('same-session-2', 's1', 't', '{other}', 'codex', 'preparing', 'active', 'c', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')),
             ('same-folder-1', 's2', 't', '{ws}/', 'codex', 'preparing', 'active', 'c', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')),
             ('same-folder-2', 's3', 't', '{link}', 'codex', 'preparing', 'active', 'c', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')),
             ('alone', 's4', 't', '{other}', 'codex', 'preparing', 'active', 'c', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours'));
    CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_path TEXT NOT NULL,
      status TEXT NOT NULL DEFAULT 'closed', created_at TEXT NOT NULL, model TEXT, icon_index INTEGER NOT NULL DEFAULT 0);
    INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('t', 'target', '/', 'connected', 'c');
  )sql";
  // This folder must exist before the start: an active run whose workspace is missing is failed
  // for that reason, which would hide the duplicate rule.
  std::filesystem::create_directory(dir.path() / "other");
  legacy = replace_all_in_sql(legacy, "{ws}", workspace.string());
  // Has to come before the last replacement. That one searches for the already expanded path
  // behind 's4', 't' and moves "alone" to the temporary directory itself, so that it shares a
  // workspace with no other run.
  legacy = replace_all_in_sql(legacy, "{other}", (dir.path() / "other").string());
  legacy = replace_all_in_sql(legacy, "{link}", (dir.path() / "link").string());
  // The same-session pair shares a workspace with "alone" as well; list the
  // workspace-only pair separately from it.
  legacy = replace_all_in_sql(legacy, "'s4', 't', '" + (dir.path() / "other").string(), "'s4', 't', '" + dir.path().string());
  Database db = start_on_legacy_file(dir.db_path(), legacy);
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // The timestamps have one fixed layout, so comparing them as text compares them
                  // as times. A row seeded an hour ago gives 0, and one stamped during this start
                  // gives 1; "alone" must give 0.
                  EXPECT_THAT(query_rows(c, "SELECT run_id, status, "
                                            "updated_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 minutes') "
                                            "FROM handover_runs ORDER BY run_id"),
                              ElementsAre("alone|active|0", "same-folder-1|failed|1", "same-folder-2|failed|1",
                                          "same-session-1|failed|1", "same-session-2|failed|1"));
                  // With DISTINCT, a single row comes back only if both spellings were turned into
                  // the same key.
                  EXPECT_THAT(query_rows(c, "SELECT DISTINCT source_workspace_key FROM handover_runs "
                                            "WHERE run_id LIKE 'same-folder%'"),
                              ElementsAre(workspace.string()));
                  // Session s4 still owns the active run "alone", while /x is used by no other
                  // run. The refusal can therefore come only from the rule for sessions, not from
                  // the one for workspaces.
                  auto second = c.execute(
                      "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, "
                      "source_workspace_key, target_provider, phase, status) "
                      "VALUES ('again', 's4', '/x', '/x', 'codex', 'preparing', 'active')");
                  EXPECT_FALSE(second.has_value());
                  return {};
                }).has_value());
}

// On a current file the workspace index already exists. When a link is
// re-pointed so that two active runs' paths now name one folder, the next
// start must still succeed (failing both runs), not stop on the index.
TEST(HandoverMigrations, WorkspacesThatCameToNameOneFolderDoNotStopTheStart) {
  TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(root / "a");
  std::filesystem::create_directory(root / "b");
  std::filesystem::create_directory_symlink(root / "b", root / "link");
  {
    Database db = open_main(dir.db_path());
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                    // The sessions differ, and so do the stored keys, because link still leads to
                    // b. The index therefore accepts both active rows at this point.
                    for (const auto& [run, session, path] :
                         {std::tuple{"ra", "sa", root / "a"}, std::tuple{"rl", "sl", root / "link"}}) {
                      EXPECT_TRUE(c.execute("INSERT INTO handover_runs (run_id, source_session_id, target_session_id, "
                                            "source_workspace_path, source_workspace_key, target_provider, phase, "
                                            "status) VALUES (?1, ?2, NULL, ?3, ?3, 'codex', 'preparing', 'active')",
                                            run, session, path.string())
                                      .has_value());
                    }
                    return {};
                  }).has_value());
  }
  // Removes the link itself and not the folder behind it. It must go first, since a link cannot be
  // created under a name that is taken.
  std::filesystem::remove(root / "link");
  std::filesystem::create_directory_symlink(root / "a", root / "link");
  // Both keys now resolve to a. Writing them while the two runs were still active would break the
  // unique index, so this start has to deal with the duplicates before the index can object.
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // Both rows now hold the same key although the index is present, so it does not
                  // count failed runs.
                  EXPECT_THAT(query_rows(c, "SELECT run_id, status, source_workspace_key FROM handover_runs ORDER BY run_id"),
                              ElementsAre("ra|failed|" + (root / "a").string(), "rl|failed|" + (root / "a").string()));
                  EXPECT_THAT(testing::object_names(c, "index"), ::testing::Contains("idx_handover_runs_active_workspace"));
                  return {};
                }).has_value());
}

// An active run whose workspace folder is gone is failed at the next start
// (its old key stays); one whose folder exists gets the folder's real path.
TEST(HandoverMigrations, WorkspaceKeysAreNormalizedAndLostWorkspacesFail) {
  TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  // sub must exist too, because the path real/sub/.. used below can be resolved only through a
  // real folder.
  std::filesystem::create_directories(root / "real" / "sub");
  {
    Database db = open_main(dir.db_path());
    // "kept" reaches its folder by a detour and carries a key that matches nothing, while "gone"
    // names a folder that was never created. Both are an hour old, so a new stamp would show.
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                    exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, "
                            "source_workspace_key, target_provider, phase, status, updated_at) VALUES "
                            "('kept', 's1', '" + (root / "real" / "sub" / "..").string() + "', 'old-key', 'codex', "
                            "'preparing', 'active', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')), "
                            "('gone', 's2', '" + (root / "deleted").string() + "', 'gone-key', 'codex', "
                            "'preparing', 'active', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours'))");
                    return {};
                  }).has_value());
  }
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // "kept" gets the real path as its key but keeps its old updated_at (0), so
                  // normalizing a key does not count as progress of the run. "gone" is failed and
                  // stamped anew (1).
                  EXPECT_THAT(query_rows(c, "SELECT run_id, status, source_workspace_key, "
                                            "updated_at > strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-30 minutes') "
                                            "FROM handover_runs ORDER BY run_id"),
                              ElementsAre("gone|failed|gone-key|1", "kept|active|" + (root / "real").string() + "|0"));
                  return {};
                }).has_value());
}

// An active run whose workspace path cannot be read as text ends the start
// with the normalization's sentence and keeps every row; a stored key that
// cannot be read is only written again with the folder's real path.
TEST(HandoverMigrations, AnUnreadableWorkspaceEndsTheStartAndAnUnreadableKeyIsRewritten) {
  TempDir dir;
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directory(root / "w");
  { Database db = open_main(dir.db_path()); }
  {
    Connection c = open_raw(dir.db_path());
    // An X'...' literal is a blob, and SQLite stores it as a blob even in a TEXT column. That
    // gives one row with an unreadable key and one with an unreadable path.
    exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
            "target_provider, phase, status) VALUES ('blob-key', 's1', '" + (root / "w").string() +
            "', X'6b6579', 'codex', 'preparing', 'active'), ('blob-path', 's2', X'2f77', 'k', 'codex', "
            "'preparing', 'active')");
  }
  // The lambda is called at once so that its connection is closed again before the start under
  // test. The dump is taken after the insert, so it includes both blob rows.
  const std::vector<std::string> before = [&] {
    Connection c = open_raw(dir.db_path());
    return testing::row_dump(c);
  }();
  auto opened = open_main_database(dir.db_path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().display(),
              HasSubstr("Decode legacy workspace keys failed: Invalid column type Blob at index: 1, name: "
                        "source_workspace_path"));
  {
    Connection c = open_raw(dir.db_path());
    // Equal dumps mean that even blob-key, which could have been repaired by itself, was left
    // alone because the other row stopped the start.
    EXPECT_EQ(testing::row_dump(c), before);
    // With the unreadable path out of the way, the next start can get through and reach blob-key.
    exec(c, "DELETE FROM handover_runs WHERE run_id = 'blob-path'");
  }
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // typeof() is checked because the printed value alone need not tell a text from
                  // a blob with the same bytes.
                  EXPECT_THAT(query_rows(c, "SELECT run_id, status, typeof(source_workspace_key), source_workspace_key "
                                            "FROM handover_runs"),
                              ElementsAre("blob-key|active|text|" + (root / "w").string()));
                  return {};
                }).has_value());
}

// The ownership heal, by its scenario table (24 hours; 168 hours whatever
// the target): what is released, in which order, with which reason.
TEST(OwnershipHeal, ReleasesAbandonedRunsByTheirRules) {
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  // Gives three kinds of target: connected, closed but marked was_open, and closed without that
  // mark. The cases below treat the first two as live. The target "missing" has no row here on
  // purpose.
  exec(c, R"sql(
    INSERT INTO sessions (id, name, project_path, status, created_at, was_open) VALUES
      ('open', 'o', '/', 'connected', 'c', 0),
      ('closed-was-open', 'w', '/', 'closed', 'c', 1),
      ('closed-never-open', 'n', '/', 'closed', 'c', 0);
  )sql");
  struct Case {
    const char* run_id;
    const char* status;
    const char* target;  // NULL for none
    const char* age;     // SQLite modifier
    bool released;
  };
  // Ages lie on both sides of the limits: 25 and 23 hours around 24, and 169 just past the 168
  // after which even an open target no longer protects a run. The runs without a live target are
  // 31, 32 and 33 hours old, whatever their names say, so that their release order is definite.
  const Case cases[] = {
      {"failed-25h", "failed", "open", "-25 hours", true},
      {"cancelled-23h", "cancelled", nullptr, "-23 hours", false},
      {"active-30h-open-target", "active", "open", "-30 hours", false},
      {"active-30h-target-was-open", "active", "closed-was-open", "-30 hours", false},
      {"active-30h-target-never-open", "active", "closed-never-open", "-31 hours", true},
      {"active-30h-no-target", "active", nullptr, "-32 hours", true},
      {"active-30h-unknown-target", "active", "missing", "-33 hours", true},
      {"active-169h-open-target", "active", "open", "-169 hours", true},
      {"completed-1000h", "completed", nullptr, "-1000 hours", false},
      {"failed-in-future", "failed", nullptr, "+1 hours", false},
  };
  int n = 0;
  for (const Case& test : cases) {
    // The counter gives each run a workspace of its own, /w/1 to /w/10, and the source session is
    // unique as well. Otherwise the rule of one active run would refuse the inserts.
    ++n;
    EXPECT_TRUE(c.execute("INSERT INTO handover_runs (run_id, source_session_id, target_session_id, "
                          "source_workspace_path, source_workspace_key, target_provider, phase, status, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?4, 'codex', 'preparing', ?5, "
                          "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', ?6))",
                          test.run_id, std::string("src-") + test.run_id, test.target ? std::optional<std::string>(test.target) : std::nullopt,
                          "/w/" + std::to_string(n), test.status, test.age)
                    .has_value());
  }
  auto released = release_abandoned_handover_ownership(c, 24);
  ASSERT_TRUE(released.has_value()) << released.error().display();
  std::vector<std::string> ids;
  for (const AbandonedHandoverLock& lock : *released) {
    // Folds the flag into the id, so one ordered comparison checks both. The active runs had
    // blocked a session restore; the failed one had not.
    ids.push_back(lock.run_id + (lock.blocked_restore ? " blocked" : ""));
  }
  // Oldest first.
  EXPECT_THAT(ids, ElementsAre("active-169h-open-target blocked", "active-30h-unknown-target blocked",
                               "active-30h-no-target blocked", "active-30h-target-never-open blocked", "failed-25h"));
  // Goes through the whole table again, so runs that must be kept are checked as well as those
  // that must go.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.run_id);
    auto remaining = query_rows(c, std::string("SELECT COUNT(*) FROM handover_runs WHERE run_id = '") + test.run_id + "'");
    EXPECT_THAT(remaining, ElementsAre(test.released ? "0" : "1"));
  }
  // The reason contains a timestamp that changes with each run, so SQL builds the expected text
  // from the row itself and returns 1 when it matches. The wording depends on whether the run was
  // active or already a tombstone.
  auto archived = query_rows(c, "SELECT run_id, status, release_reason = CASE WHEN status = 'active' "
                                "THEN 'abandoned workspace ownership: no progress since ' || updated_at || "
                                "' (blocked source session restore)' "
                                "ELSE 'abandoned recovery tombstone: no progress since ' || updated_at END, "
                                "source_workspace_key, released_at > updated_at FROM handover_runs_released "
                                "ORDER BY run_id");
  // The archive keeps the status the run had when it was released. The workspace numbers follow
  // the table: the 169-hour run is its eighth case, hence /w/8.
  EXPECT_THAT(archived, ElementsAre("active-169h-open-target|active|1|/w/8|1", "active-30h-no-target|active|1|/w/6|1",
                                    "active-30h-target-never-open|active|1|/w/5|1",
                                    "active-30h-unknown-target|active|1|/w/7|1", "failed-25h|failed|1|/w/1|1"));

  // With 0 hours every tombstone and every run without a live target goes,
  // except those dated in the future; a re-released id replaces its archive row.
  exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
          "target_provider, phase, status, updated_at) VALUES ('failed-25h', 'x', '/again', '/again', 'codex', "
          "'preparing', 'failed', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 seconds'))");
  // At 0 hours the 23-hour cancelled run and the new one-second-old failed-25h qualify. The two
  // active runs with live targets stay, since the 168-hour limit does not shrink with the
  // argument, and so does the completed run.
  auto zero = release_abandoned_handover_ownership(c, 0);
  ASSERT_TRUE(zero.has_value());
  ids.clear();
  for (const AbandonedHandoverLock& lock : *zero) ids.push_back(lock.run_id);
  EXPECT_THAT(ids, ElementsAre("cancelled-23h", "failed-25h"));
  // A single row with the new path shows that the second release overwrote the first archive entry
  // and did not fail on its id.
  EXPECT_THAT(query_rows(c, "SELECT source_workspace_path FROM handover_runs_released WHERE run_id = 'failed-25h'"),
              ElementsAre("/again"));

  // A negative age is refused with an error and not treated as zero.
  auto negative = release_abandoned_handover_ownership(c, -1);
  ASSERT_FALSE(negative.has_value());
  EXPECT_EQ(negative.error().display(), "Database error: stale_after_hours must not be negative");
  // Finding nothing stale is a success with an empty list, not an error.
  auto nothing = release_abandoned_handover_ownership(c, 24);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_THAT(*nothing, IsEmpty());
}

// A failure part-way releases nothing: the archive insert of the second run
// fails, and the first run is still in handover_runs, not archived.
TEST(OwnershipHeal, FailureReleasesNothing) {
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  // The dates make "first" the older run, so it is handled before the trigger refuses "second". By
  // then its own release has already been carried out and must be taken back.
  exec(c, R"sql(
    INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key,
                               target_provider, phase, status, updated_at) VALUES
      ('first', 's1', '/w1', '/w1', 'codex', 'preparing', 'failed', '2000-01-01T00:00:00.000Z'),
      ('second', 's2', '/w2', '/w2', 'codex', 'preparing', 'failed', '2000-01-02T00:00:00.000Z');
    CREATE TRIGGER refuse_second BEFORE INSERT ON handover_runs_released WHEN NEW.run_id = 'second'
    BEGIN SELECT RAISE(ABORT, 'archive refused'); END;
  )sql");
  auto released = release_abandoned_handover_ownership(c, 24);
  ASSERT_FALSE(released.has_value());
  // The message names the run whose archive insert failed, followed by the trigger's own text.
  EXPECT_EQ(released.error().display(), "Database error: Archive released ownership second failed: archive refused");
  EXPECT_THAT(query_rows(c, "SELECT run_id FROM handover_runs ORDER BY run_id"), ElementsAre("first", "second"));
  EXPECT_THAT(query_rows(c, "SELECT run_id FROM handover_runs_released"), IsEmpty());
  // Autocommit is on again only when no transaction is left open. Otherwise later statements on
  // this connection would silently join the failed one.
  EXPECT_TRUE(c.is_autocommit());
}

// What start-up logs: one warning per released run and a summary; nothing
// when nothing was stale; an error line when the heal fails, after which the
// start still succeeds.
TEST(OwnershipHeal, StartUpLogsWhatWasReleased) {
  using log::Level;
  // Keeps just the heal's own lines, found by their prefix, and puts the level's number in front,
  // so the expectations check level and text together. Below, 2 is the warning level and 1 the
  // error level.
  auto heal_lines = [](const log::testing::CaptureLogs& logs) {
    std::vector<std::string> lines;
    for (const auto& record : logs.records()) {
      if (record.message.rfind("[ownership-heal]", 0) == 0) {
        lines.push_back(std::to_string(static_cast<int>(record.level)) + " " + record.message);
      }
    }
    return lines;
  };
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  {
    Connection c = open_raw(dir.db_path());
    // Two runs dated far in the past, neither with a target: one active, one cancelled. Just the
    // active one blocked a restore, so its line alone ends with the note about restoring the
    // session.
    exec(c, R"sql(
      INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key,
                                 target_provider, phase, status, updated_at) VALUES
        ('r1', 's1', '/w1', '/w1', 'codex', 'preparing', 'active', '2000-01-01T00:00:00.000Z'),
        ('r2', 's2', '/w2', '/w2', 'codex', 'preparing', 'cancelled', '2000-01-02T00:00:00.000Z');
    )sql");
  }
  {
    // Must exist before the open, since the heal writes its lines while the database is starting.
    log::testing::CaptureLogs logs(Level::kTrace);
    { Database db = open_main(dir.db_path()); }
    EXPECT_THAT(heal_lines(logs),
                ElementsAre("2 [ownership-heal] released abandoned active handover lock run=r1 source_session=s1 "
                            "workspace=/w1 (idle since 2000-01-01T00:00:00.000Z) \u2014 this session can be restored again",
                            "2 [ownership-heal] released abandoned cancelled handover lock run=r2 source_session=s2 "
                            "workspace=/w2 (idle since 2000-01-02T00:00:00.000Z)",
                            "2 [ownership-heal] released 2 abandoned workspace-ownership lock(s); archived in "
                            "handover_runs_released"));
  }
  {
    // A new capture starts empty, so the lines of the previous start cannot be counted again. The
    // released runs have left handover_runs, and this start has nothing to report.
    log::testing::CaptureLogs logs(Level::kTrace);
    { Database db = open_main(dir.db_path()); }
    EXPECT_THAT(heal_lines(logs), IsEmpty());
  }
  {
    Connection c = open_raw(dir.db_path());
    // Without a WHEN clause this trigger refuses every archive insert, so the heal cannot release
    // r3.
    exec(c, R"sql(
      INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key,
                                 target_provider, phase, status, updated_at)
        VALUES ('r3', 's3', '/w3', '/w3', 'codex', 'preparing', 'failed', '2000-01-01T00:00:00.000Z');
      CREATE TRIGGER refuse_all BEFORE INSERT ON handover_runs_released BEGIN SELECT RAISE(ABORT, 'no'); END;
    )sql");
  }
  log::testing::CaptureLogs logs(Level::kTrace);
  // Opened through the function that returns a result, so that success can be checked explicitly
  // while the heal inside has failed.
  auto db = open_main_database(dir.db_path());
  EXPECT_TRUE(db.has_value());
  // One error line is expected and no summary, because nothing was released.
  EXPECT_THAT(heal_lines(logs), ElementsAre("1 [ownership-heal] could not release abandoned locks: Database error: "
                                            "Archive released ownership r3 failed: no"));
}

}  // namespace
}  // namespace qz::storage
