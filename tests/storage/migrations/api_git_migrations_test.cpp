// API log and git operation records from older releases.
#include "core/log/capture_logs.hpp"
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
using ::testing::IsEmpty;
using ::testing::Not;

// The three session ids each take a different path in the back-fill: an api-asst- prefix, the
// fixed id __rirud-uvi__, and an ordinary session id. The sessions table stays empty, so none of
// the log rows has a parent, and they must survive the rebuild all the same.
constexpr std::string_view kLegacyApiLog = R"sql(
  CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL, project_path TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'closed', created_at TEXT NOT NULL, model TEXT, icon_index INTEGER NOT NULL DEFAULT 0);
  CREATE TABLE api_logs (id TEXT PRIMARY KEY, timestamp TEXT NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL,
    session_id TEXT NOT NULL, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0.0, success INTEGER NOT NULL DEFAULT 1, error_message TEXT,
    FOREIGN KEY (session_id) REFERENCES sessions(id) ON DELETE CASCADE);
  INSERT INTO api_logs VALUES
    ('1', 't1', 'anthropic', 'm', 'api-asst-1', 10, 20, 0.5, 1, NULL),
    ('2', 't2', 'openai', 'm', '__rirud-uvi__', 1, 2, 0.25, 0, 'boom'),
    ('3', 't3', 'openai', 'm', 'session-9', 3, 4, 0.0, 1, NULL);
)sql";

// A legacy API log loses its foreign key (so assistant and duo ids can be
// logged), keeps every row, gains the twelve columns at their defaults, and
// has its correlation, feature and outcome filled in from what it knew.
TEST(ApiLogMigrations, LegacyLogIsRebuiltAndBackFilled) {
  TempDir dir;
  // Created before the database is opened, because the message under test is logged during the
  // open.
  log::testing::CaptureLogs logs(log::Level::kTrace);
  Database db = start_on_legacy_file(dir.db_path(), kLegacyApiLog);
  EXPECT_TRUE(logs.contains(log::Level::kInfo, "[database] Migrating api_logs to remove FOREIGN KEY constraint"));
  // The checks inside the callback are EXPECT: an ASSERT returns without a value, which does not
  // compile in a function returning Result<void>. The outer ASSERT reports a failure of the
  // connection call itself.
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  // SQLite keeps the text of CREATE TABLE in sqlite_master, so a removed
                  // constraint shows up as missing text.
                  EXPECT_THAT(query_rows(c, "SELECT sql FROM sqlite_master WHERE name = 'api_logs'").front(),
                              Not(HasSubstr("FOREIGN KEY")));
                  // SELECT * also pins the column order: the ten old columns first, then the
                  // twelve new ones. Row 2 had success 0, so its outcome becomes error, while rows
                  // 1 and 3 had success 1 and become ok. The correlation id repeats the session id
                  // in all three.
                  EXPECT_THAT(query_rows(c, "SELECT * FROM api_logs ORDER BY id"),
                              ElementsAre("1|t1|anthropic|m|api-asst-1|10|20|0.5|1|NULL|assistant|api-asst-1|"
                                          "assistant_chat|0|0|0|NULL|ok|api_key|NULL|NULL|NULL",
                                          "2|t2|openai|m|__rirud-uvi__|1|2|0.25|0|boom|assistant|__rirud-uvi__|"
                                          "rirud_uvi|0|0|0|NULL|error|api_key|NULL|NULL|NULL",
                                          "3|t3|openai|m|session-9|3|4|0.0|1|NULL|session|session-9|"
                                          "changelog_turn|0|0|0|NULL|ok|api_key|NULL|NULL|NULL"));
                  auto indexes = testing::object_names(c, "index");
                  EXPECT_THAT(indexes, Contains("idx_api_logs_feature_time"));
                  EXPECT_THAT(indexes, Contains("idx_api_logs_unpriced"));
                  // The rebuild's working table must not outlive the migration.
                  EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name = 'api_logs_new'"), IsEmpty());
                  // A row written with its correlation is never re-derived.
                  exec(c, "INSERT INTO api_logs (id, timestamp, provider, model, session_id, correlation_kind, "
                          "correlation_id, feature) VALUES ('4', 't4', 'p', 'm', 'api-asst-2', 'run', 'r1', 'orchestration')");
                  return {};
                }).has_value());
  // Opening the same file again runs the start-up migrations a second time, now on a table that is
  // already current.
  Database again = open_main(dir.db_path());
  ASSERT_TRUE(again.with_connection([](Connection& c) -> Result<void> {
                  // Row 4 has the session id api-asst-2. Had the back-fill touched it, it would
                  // read assistant, api-asst-2 and assistant_chat, as row 1 does.
                  EXPECT_THAT(query_rows(c, "SELECT correlation_kind, correlation_id, feature FROM api_logs WHERE id = '4'"),
                              ElementsAre("run|r1|orchestration"));
                  return {};
                }).has_value());
}

// A partial copy left by an interrupted older attempt does not block the
// removal: the table still carries its foreign key and every row.
TEST(ApiLogMigrations, LeftoverCopyDoesNotBlockTheRemoval) {
  TempDir dir;
  std::string legacy(kLegacyApiLog);
  // The leftover table has a single column and already holds id 1. Copying into it would fail, so
  // the migration has to get rid of it before it builds its own copy.
  legacy += "CREATE TABLE api_logs_new (id TEXT PRIMARY KEY); INSERT INTO api_logs_new VALUES ('1');";
  Database db = start_on_legacy_file(dir.db_path(), legacy);
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  EXPECT_THAT(query_rows(c, "SELECT sql FROM sqlite_master WHERE name = 'api_logs'").front(),
                              Not(HasSubstr("FOREIGN KEY")));
                  // The ids come from the legacy table; had the leftover been taken for a finished
                  // copy, only row 1 would be here.
                  EXPECT_THAT(query_rows(c, "SELECT id FROM api_logs ORDER BY id"), ElementsAre("1", "2", "3"));
                  EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_master WHERE name = 'api_logs_new'"), IsEmpty());
                  return {};
                }).has_value());
}

// Git operation records gain their repository, filled from the project path
// where it is missing or blank, at every start.
TEST(GitOperationMigrations, RepositoryPathIsFilledFromTheProject) {
  TempDir dir;
  {
    // The legacy table has no repository_path column at all, so the first start must add it before
    // it can fill g1. The inner scope closes this database before the next start.
    Database db = start_on_legacy_file(dir.db_path(), R"sql(
      CREATE TABLE git_operation_records (id TEXT PRIMARY KEY, project_path TEXT NOT NULL, session_id TEXT,
        operation TEXT NOT NULL, status TEXT NOT NULL, message TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);
      INSERT INTO git_operation_records (id, project_path, operation, status, created_at)
        VALUES ('g1', '/repo', 'commit', 'ok', 1);
    )sql");
    ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                    EXPECT_THAT(query_rows(c, "SELECT repository_path FROM git_operation_records"), ElementsAre("/repo"));
                    EXPECT_THAT(testing::object_names(c, "index"), Contains("idx_git_operation_records_repository_time"));
                    // Both rows are written after the first start's fill, so only a later start
                    // can repair g2. Its path is a single space, not NULL, to cover the blank
                    // case.
                    exec(c, "INSERT INTO git_operation_records (id, project_path, repository_path, operation, status, "
                            "created_at) VALUES ('g2', '/other', ' ', 'push', 'ok', 2), "
                            "('g3', '/third', '/sub', 'push', 'ok', 3)");
                    return {};
                  }).has_value());
  }
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  // g1 was filled by the first start and g2 by the second. g3 keeps /sub although its project is
  // /third, so a path that is already set is not overwritten.
  EXPECT_THAT(query_rows(c, "SELECT id, repository_path FROM git_operation_records ORDER BY id"),
              ElementsAre("g1|/repo", "g2|/other", "g3|/sub"));
}

}  // namespace
}  // namespace qz::storage
