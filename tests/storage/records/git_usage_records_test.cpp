// Git operation records and usage windows.
#include <limits>

#include "storage/records/git_operations.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

GitOperationRecord record(std::string id, std::string repository, std::int64_t created) {
  GitOperationRecord r;
  r.id = std::move(id);
  r.project_path = "/project";
  r.repository_path = std::move(repository);
  r.operation = "commit";
  r.status = "succeeded";
  r.created_at = created;
  r.recovery_status = "available";
  return r;
}

TEST(GitOperations, RepositoryKeyListOrderAndRecoveryClaim) {
  RecordsFile file;
  for (const auto& r :
       {record("legacy", "", 1), record("b", "/repo", 2), record("a", "/repo", 2), record("c", "/repo", 3)}) {
    ASSERT_THAT(insert_git_operation_record(file.db, r), IsOk());
  }
  auto legacy = get_git_operation_record(file.db, "legacy", "/project");
  ASSERT_THAT(legacy, IsOk());
  ASSERT_TRUE(legacy->has_value());
  EXPECT_EQ((*legacy)->repository_path, "/project");
  EXPECT_THAT(get_git_operation_record(file.db, "a", "/project"), HasValue(std::nullopt));
  auto listed = list_git_operation_records(file.db, "/repo", 2);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].id, "c");
  EXPECT_EQ((*listed)[1].id, "b");
  auto everything = list_git_operation_records(file.db, "/repo", std::numeric_limits<std::uint64_t>::max());
  ASSERT_THAT(everything, IsOk());
  EXPECT_EQ(everything->size(), 3U);

  file.sql("UPDATE git_operation_records SET recovery_error = 'old' WHERE id = 'c'");
  EXPECT_THAT(claim_git_recovery(file.db, "legacy", "/project"), HasValue(true));
  EXPECT_THAT(claim_git_recovery(file.db, "legacy", "/project"), HasValue(false));
  EXPECT_THAT(claim_git_recovery(file.db, "c", "/project"), HasValue(false));
  file.sql("UPDATE git_operation_records SET recovery_status = 'unavailable' WHERE id = 'c'");
  EXPECT_THAT(claim_git_recovery(file.db, "c", "/repo"), HasValue(false));
  EXPECT_THAT(file.rows("SELECT id, recovery_status, COALESCE(recovery_error, 'NULL') FROM git_operation_records "
                        "WHERE id IN ('legacy', 'c') ORDER BY id"),
              ElementsAre("c|unavailable|old", "legacy|recovering|NULL"));
  EXPECT_THAT(insert_git_operation_record(file.db, record("a", "/repo", 9)),
              HasError(db_error("Insert git operation record: UNIQUE constraint failed: git_operation_records.id")));
}

TEST(UsageWindows, ResetTimeNeverMovesBack) {
  RecordsFile file;
  ASSERT_THAT(upsert_usage_window(file.db, "claude_code", "five_hour", 500, 1), IsOk());
  ASSERT_THAT(upsert_usage_window(file.db, "claude_code", "five_hour", 400, 2), IsOk());
  EXPECT_THAT(list_usage_window_rows(file.db),
              HasValue(std::vector<UsageWindow>{{"claude_code", "five_hour", 500, 2}}));
}

AccountUsageWindow account(std::optional<double> used, std::optional<double> resets, std::int64_t updated) {
  AccountUsageWindow w;
  w.agent_id = "codex";
  w.scope_id = "  ";
  w.window_type = "primary";
  w.used_percent = used;
  w.resets_at = resets;
  w.updated_at = updated;
  return w;
}

// Out-of-order and stale reports must not move a window backwards.
TEST(UsageWindows, AccountUpsertRules) {
  RecordsFile file;
  const auto stored = [&] {
    return file.rows(
        "SELECT scope_id, window_duration_mins, used_percent, resets_at, warning, updated_at FROM "
        "account_usage_windows ORDER BY window_duration_mins");
  };
  AccountUsageWindow first = account(50, 1000, 1);
  first.warning = true;
  ASSERT_THAT(upsert_account_usage_window(file.db, first), IsOk());
  ASSERT_THAT(upsert_account_usage_window(file.db, account(40, 1030, 2)), IsOk());  // usage backwards: skipped
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1000.0|1|1"));
  ASSERT_THAT(upsert_account_usage_window(file.db, account(std::nullopt, 1010, 3)), IsOk());
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1010.0|1|3"));
  ASSERT_THAT(upsert_account_usage_window(file.db, account(10, 900, 4)), IsOk());  // older window: skipped
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1010.0|1|3"));
  ASSERT_THAT(upsert_account_usage_window(file.db, account(10, 2000, 5)), IsOk());  // newer window
  EXPECT_THAT(stored(), ElementsAre("|-1|10.0|2000.0|0|5"));

  AccountUsageWindow sized = account(20, 2000, 6);
  sized.window_duration_mins = 300;
  ASSERT_THAT(upsert_account_usage_window(file.db, sized), IsOk());
  ASSERT_THAT(upsert_account_usage_window(file.db, account(30, 2000, 7)), IsOk());  // resolves to 300
  EXPECT_THAT(stored(), ElementsAre("|-1|10.0|2000.0|0|5", "|300|30.0|2000.0|0|7"));
  sized.window_duration_mins = 10080;
  ASSERT_THAT(upsert_account_usage_window(file.db, sized), IsOk());
  ASSERT_THAT(upsert_account_usage_window(file.db, account(60, 2000, 8)), IsOk());  // two lengths: -1
  EXPECT_THAT(stored(), ElementsAre("|-1|60.0|2000.0|0|8", "|300|30.0|2000.0|0|7", "|10080|20.0|2000.0|0|6"));

  auto listed = list_account_usage_window_rows(file.db);
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ((*listed)[0].scope_id, std::nullopt);
  EXPECT_EQ((*listed)[0].window_duration_mins, std::nullopt);
  EXPECT_EQ((*listed)[1].window_duration_mins, 300);
}

}  // namespace
}  // namespace qz::storage

namespace qz::storage {
namespace {

AccountUsageWindow probe_window(std::string type, std::optional<std::string> scope, double used) {
  AccountUsageWindow w;
  w.agent_id = "codex";
  w.scope_id = std::move(scope);
  w.window_type = std::move(type);
  w.used_percent = used;
  w.updated_at = 100;
  return w;
}

// A probe replaces the agent's whole set; a failure mid-list keeps the old set.
TEST(UsageWindows, AccountReplaceIsAllOrNothing) {
  testing::RecordsFile file;
  ASSERT_THAT(replace_account_usage_windows(file.db, "codex", {probe_window("5h", " ", 10), probe_window("week", "org", 20)}),
              ::qz::testing::IsOk());
  EXPECT_THAT(file.rows("SELECT scope_id, window_type, window_duration_mins, used_percent FROM account_usage_windows "
                        "ORDER BY window_type"),
              ::testing::ElementsAre("|5h|-1|10.0", "org|week|-1|20.0"));
  file.sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON account_usage_windows WHEN NEW.window_type = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THAT(replace_account_usage_windows(file.db, "codex", {probe_window("5h", std::nullopt, 50), probe_window("bad", std::nullopt, 1)}),
              ::qz::testing::HasError(testing::db_error("Insert account_usage_window: refused")));
  EXPECT_THAT(file.rows("SELECT window_type, used_percent FROM account_usage_windows ORDER BY window_type"),
              ::testing::ElementsAre("5h|10.0", "week|20.0"));
  // Two rows of one key: the later wins; an empty list clears the agent.
  ASSERT_THAT(replace_account_usage_windows(file.db, "codex", {probe_window("5h", std::nullopt, 1), probe_window("5h", "", 2)}),
              ::qz::testing::IsOk());
  EXPECT_THAT(file.rows("SELECT window_type, used_percent FROM account_usage_windows"), ::testing::ElementsAre("5h|2.0"));
  ASSERT_THAT(replace_account_usage_windows(file.db, "codex", {}), ::qz::testing::IsOk());
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM account_usage_windows"), ::testing::ElementsAre("0"));
}

TEST(GitOperations, RecoveryOutcomeOverwritesAllThreeColumns) {
  testing::RecordsFile file;
  GitOperationRecord r;
  r.id = "g";
  r.project_path = "/project";
  r.repository_path = "";
  r.operation = "commit";
  r.status = "succeeded";
  r.created_at = 1;
  r.recovery_status = "available";
  ASSERT_THAT(insert_git_operation_record(file.db, r), ::qz::testing::IsOk());
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/project", "failed", "boom", std::nullopt),
              ::qz::testing::HasValue(true));
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/project", "recovered", std::nullopt, 5),
              ::qz::testing::HasValue(true));
  EXPECT_THAT(update_git_operation_recovery(file.db, "g", "/other", "failed", "x", std::nullopt),
              ::qz::testing::HasValue(false));
  EXPECT_THAT(file.rows("SELECT recovery_status, recovery_error, recovered_at FROM git_operation_records"),
              ::testing::ElementsAre("recovered|NULL|5"));
}

}  // namespace
}  // namespace qz::storage
