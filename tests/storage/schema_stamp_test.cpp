// The start-up run's stamp: a file that this build's run left without schema
// work is recognised by it and only the row work runs; anything else (another
// build, a schema changed since, no stamp) gets the whole run.
#include "storage/schema_stamp_internal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/executable/build_id.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::object_names;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::int64_t header_value(const std::string& path, std::string_view pragma) {
  Connection connection = open_raw(path);
  auto value = connection.query_value<std::int64_t>(pragma);
  EXPECT_TRUE(value.has_value());
  return value.has_value() ? value->value_or(-1) : -1;
}

std::int64_t stored_stamp(const std::string& path) { return header_value(path, "PRAGMA user_version"); }
std::int64_t schema_cookie(const std::string& path) { return header_value(path, "PRAGMA schema_version"); }

// Two starts: the first creates the schema, the second finds nothing to do
// and stamps the file.
void start_until_stamped(const std::string& path) {
  { Database created = open_main(path); }
  ASSERT_EQ(stored_stamp(path), 0) << "a run that changed the schema vouches for nothing";
  { Database again = open_main(path); }
  ASSERT_TRUE(platform::executable_build_id().has_value()) << "the test program carries no build id";
  ASSERT_EQ(stored_stamp(path), expected_schema_stamp(schema_cookie(path)));
}

// A stamped file whose schema was then changed by hand: which stamp the
// file holds decides whether the next start trusts it. Only this build's
// stamp for the schema as it now is does (the case exists to show that the
// stamp really skips the schema work; a real file reaches it only by
// forgery).
TEST(SchemaStamp, OnlyThisBuildsStampForTheCurrentSchemaSkipsTheSchemaWork) {
  struct Case {
    const char* name;
    std::int64_t (*stamp_after_edit)(std::int64_t old_stamp, std::int64_t new_cookie);
    bool index_restored;
  };
  const Case cases[] = {
      {"stamp forged for the edited schema",
       [](std::int64_t, std::int64_t cookie) { return *expected_schema_stamp(cookie); }, false},
      {"stamp left from before the edit", [](std::int64_t old_stamp, std::int64_t) { return old_stamp; }, true},
      {"stamp missing", [](std::int64_t, std::int64_t) { return std::int64_t{0}; }, true},
      {"stamp of another build", [](std::int64_t, std::int64_t cookie) { return schema_stamp("another build", cookie); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    start_until_stamped(dir.db_path());
    const std::int64_t old_stamp = stored_stamp(dir.db_path());
    {
      Connection edit = open_raw(dir.db_path());
      exec(edit, "DROP INDEX idx_sessions_agent_id");
    }
    {
      Connection edit = open_raw(dir.db_path());
      exec(edit, "PRAGMA user_version = " +
                     std::to_string(c.stamp_after_edit(old_stamp, schema_cookie(dir.db_path()))));
    }
    { Database db = open_main(dir.db_path()); }
    Connection after = open_raw(dir.db_path());
    if (c.index_restored) {
      EXPECT_THAT(object_names(after, "index"), Contains("idx_sessions_agent_id"));
    } else {
      EXPECT_THAT(object_names(after, "index"), Not(Contains("idx_sessions_agent_id")));
    }
  }
}

// An older release's file: the start that migrates it leaves no stamp, the
// next one (with nothing left to migrate) stamps it.
TEST(SchemaStamp, MigratedFileIsStampedByTheStartAfterTheMigration) {
  TempDir dir;
  {
    Connection legacy = open_raw(dir.db_path());
    exec(legacy, "CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_path TEXT NOT NULL, "
                 "status TEXT NOT NULL DEFAULT 'closed', created_at TEXT NOT NULL, model TEXT, "
                 "icon_index INTEGER NOT NULL DEFAULT 0); PRAGMA user_version = 7");
  }
  { Database migrated = open_main(dir.db_path()); }
  EXPECT_EQ(stored_stamp(dir.db_path()), 7) << "the migrating start wrote a stamp";
  const std::int64_t cookie = schema_cookie(dir.db_path());
  { Database again = open_main(dir.db_path()); }
  EXPECT_EQ(schema_cookie(dir.db_path()), cookie);
  EXPECT_EQ(stored_stamp(dir.db_path()), expected_schema_stamp(cookie));
}

// On a stamped file the steps' work on rows still runs at every start
// (including the steps that first look whether they have rows to act on), and
// leaves the file stamped.
TEST(SchemaStamp, RowWorkRunsOnAStampedFile) {
  TempDir dir;
  start_until_stamped(dir.db_path());
  const std::string project = std::filesystem::canonical(dir.path()).string();
  {
    Connection c = open_raw(dir.db_path());
    exec(c, "INSERT INTO project_tasks (id, project_path, title, status, created_at, updated_at) "
            "VALUES ('t1', '/p', 'task', 'open', 1, 1)");
    exec(c, "INSERT INTO api_logs (id, timestamp, provider, model, session_id, success) "
            "VALUES ('l1', 't', 'p', 'm', 'api-asst-1', 0)");
    exec(c, "INSERT INTO git_operation_records (id, project_path, operation, status, created_at) "
            "VALUES ('g1', '/repo', 'commit', 'ok', 1)");
    exec(c, "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
            "updated_at) VALUES ('r1', '" + project + "', NULL, 'goal', '{}', 'succeeded', 1, 1), "
            "('r2', '" + project + "', '" + project + "', 'goal', '{\"schemaVersion\":2}', 'running', 1, 1)");
    exec(c, "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, budget_admitted_at, "
            "created_at, updated_at) VALUES ('s1', 'r2', 'n', 1, 'running', NULL, 1, 1)");
    exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
            "target_provider, phase, status, updated_at) VALUES ('h1', 's1', '" + project + "', '" + project +
                "', 'codex', 'preparing', 'failed', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-48 hours'))");
  }
  const std::int64_t stamp = stored_stamp(dir.db_path());
  { Database db = open_main(dir.db_path()); }
  Connection after = open_raw(dir.db_path());
  EXPECT_THAT(query_rows(after, "SELECT status FROM project_tasks"), ElementsAre("backlog"));
  EXPECT_THAT(query_rows(after, "SELECT correlation_kind, correlation_id, feature, outcome FROM api_logs"),
              ElementsAre("assistant|api-asst-1|assistant_chat|error"));
  EXPECT_THAT(query_rows(after, "SELECT repository_path FROM git_operation_records"), ElementsAre("/repo"));
  EXPECT_THAT(query_rows(after, "SELECT id, status, project_key FROM orchestration_runs ORDER BY id"),
              ElementsAre("r1|succeeded|" + project, "r2|recovering|" + project));
  EXPECT_THAT(query_rows(after, "SELECT run_id FROM handover_runs_released"), ElementsAre("h1"));
  EXPECT_THAT(query_rows(after, "SELECT run_id FROM handover_runs"), ::testing::IsEmpty());
  EXPECT_EQ(stored_stamp(dir.db_path()), stamp);
}

// Each back-fill on a stamped file first looks whether any row needs it; a
// file holding just one kind of such row must still get it back-filled (a
// look that misses one of the back-fill's conditions skips it).
TEST(SchemaStamp, EachBackfillConditionAloneStillBackfillsOnAStampedFile) {
  struct Case {
    const char* name;
    const char* insert;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"api log with an unknown correlation only",
       "INSERT INTO api_logs (id, timestamp, provider, model, session_id, success) "
       "VALUES ('l1', 't', 'p', 'm', 'sess-1', 1)",
       "SELECT correlation_kind, correlation_id, feature, outcome FROM api_logs", "session|sess-1|changelog_turn|ok"},
      {"failed api log still marked ok only",
       "INSERT INTO api_logs (id, timestamp, provider, model, session_id, correlation_kind, correlation_id, feature, "
       "success) VALUES ('l1', 't', 'p', 'm', 'sess-1', 'session', 'sess-1', 'changelog_turn', 0)",
       "SELECT outcome FROM api_logs", "error"},
      {"git record with a blank repository path",
       "INSERT INTO git_operation_records (id, project_path, repository_path, operation, status, created_at) "
       "VALUES ('g1', '/repo', '  ', 'commit', 'ok', 1)",
       "SELECT repository_path FROM git_operation_records", "/repo"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    TempDir dir;
    start_until_stamped(dir.db_path());
    { Connection c = open_raw(dir.db_path()); exec(c, each.insert); }
    { Database db = open_main(dir.db_path()); }
    Connection after = open_raw(dir.db_path());
    EXPECT_THAT(query_rows(after, each.query), ElementsAre(each.expected));
  }
}

// Row work that has to change the schema (the workspace-key normalisation
// drops the one-active-run-per-workspace index before rewriting a key)
// leaves the rest of the run to run in full, which makes the index again.
TEST(SchemaStamp, RowWorkThatChangesTheSchemaLetsTheRestOfTheRunRunInFull) {
  TempDir dir;
  start_until_stamped(dir.db_path());
  const std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(root / "real" / "sub");
  {
    Connection c = open_raw(dir.db_path());
    exec(c, "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
            "target_provider, phase, status, updated_at) VALUES ('kept', 's1', '" +
                (root / "real" / "sub" / "..").string() +
                "', 'old-key', 'codex', 'preparing', 'active', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours'))");
  }
  { Database db = open_main(dir.db_path()); }
  Connection after = open_raw(dir.db_path());
  EXPECT_THAT(query_rows(after, "SELECT source_workspace_key FROM handover_runs"),
              ElementsAre((root / "real").string()));
  EXPECT_THAT(object_names(after, "index"), Contains("idx_handover_runs_active_workspace"));
}

}  // namespace
}  // namespace qz::storage
