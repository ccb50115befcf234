/*
 * Checks how upsert_team_usage merges repeated reports for one session, refuses counts that are
 * too large and reports SQLite errors. Each test opens a new database in its own folder, writes
 * through upsert_team_usage and, where stored values matter, compares the whole ledger as text
 * lines from usage_rows. Tests that expect a stored row start from usage_file, which adds the team
 * run that the row refers to.
 */
#include "storage/team_usage_store.hpp"

#include "storage/database.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using testing::exec;
using testing::open_main;
using testing::query_rows;
using testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The callback always returns success, because query_rows records its own failures; the outer
// check covers with_connection itself.
std::vector<std::string> usage_rows(Database& db) {
  std::vector<std::string> rows;
  EXPECT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  rows = query_rows(c, "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, "
                                       "cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at "
                                       "FROM team_usage_ledger ORDER BY session_id");
                  return {};
                }).has_value());
  return rows;
}

// The run's id must stay 'run', as the records below use it as their run_id and the foreign key
// needs a match.
Database usage_file(const TempDir& dir) {
  Database db = open_main(dir.db_path());
  EXPECT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                  exec(c, "INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, "
                          "status, created_at) VALUES ('run', 'lead', '/p', '/p', 3, 'running', 1)");
                  return {};
                }).has_value());
  return db;
}

// Counts only grow and updated_at never goes back; model, effort and fast
// mode keep their stored value when a report leaves them out.
TEST(UpsertTeamUsage, CountsOnlyGrow) {
  TempDir dir;
  Database db = usage_file(dir);
  TeamUsageRecord first{.run_id = "run", .session_id = "m", .input_tokens = 10, .output_tokens = 5,
                        .reasoning_tokens = 3, .cached_input_tokens = 1, .observed_turns = 2, .model = "gpt",
                        .effort = "high", .fast_mode = true, .updated_at = 100};
  ASSERT_TRUE(upsert_team_usage(db, first).has_value());
  // Mixes lower and higher values to show that each field is merged by itself: input stays 10 over
  // 8, output rises from 5 to 7, cached input stays 1 over 0, and the time stays 100 over 90.
  TeamUsageRecord second{.run_id = "run", .session_id = "m", .input_tokens = 8, .output_tokens = 7,
                         .reasoning_tokens = 3, .cached_input_tokens = 0, .observed_turns = 3, .updated_at = 90};
  ASSERT_TRUE(upsert_team_usage(db, second).has_value());
  EXPECT_THAT(usage_rows(db), ElementsAre("run|m|10|7|3|1|3|gpt|high|1|100"));
  // An explicit false differs from a value left out: fast_mode changes from 1 to 0, while the
  // missing effort stays "high" and the missing counts lower nothing.
  TeamUsageRecord third{.run_id = "run", .session_id = "m", .model = "opus", .fast_mode = false, .updated_at = 200};
  ASSERT_TRUE(upsert_team_usage(db, third).has_value());
  EXPECT_THAT(usage_rows(db), ElementsAre("run|m|10|7|3|1|3|opus|high|0|200"));
}

// A count beyond SQLite's INTEGER range fails before anything is written,
// even when the other counts are valid; the largest value is accepted.
TEST(UpsertTeamUsage, RefusesCountsBeyondSqliteInteger) {
  TempDir dir;
  Database db = usage_file(dir);
  // Both large counts are 2^63, one more than a signed 64-bit integer holds. The error expected
  // below names reasoning_tokens, although observed_turns is out of range as well.
  TeamUsageRecord usage{.run_id = "run", .session_id = "m", .input_tokens = 1,
                        .reasoning_tokens = 9223372036854775808ULL, .observed_turns = 9223372036854775808ULL};
  auto refused = upsert_team_usage(db, usage);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Database error: Team usage reasoning_tokens exceeds SQLite INTEGER");
  EXPECT_THAT(usage_rows(db), IsEmpty());
  usage.reasoning_tokens = 9223372036854775807ULL;
  // This count has to come back into range too, or the second attempt would still be refused.
  usage.observed_turns = 0;
  ASSERT_TRUE(upsert_team_usage(db, usage).has_value());
  // With no earlier row to keep values from, the model, effort and fast mode left out are stored
  // as NULL, and the omitted counts as 0.
  EXPECT_THAT(usage_rows(db), ElementsAre("run|m|1|0|9223372036854775807|0|0|NULL|NULL|NULL|0"));
}

// The expected text ends with SQLite's own message after the store's prefix. SQLite by default
// enforces foreign keys only on connections that turn them on, so this also depends on how the
// main database is opened.
TEST(UpsertTeamUsage, SqliteFailureIsReported) {
  TempDir dir;
  Database db = open_main(dir.db_path());  // no team run: the foreign key refuses the row
  auto failed = upsert_team_usage(db, {.run_id = "missing", .session_id = "m"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Database error: Upsert team usage failed: FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace qz::storage
