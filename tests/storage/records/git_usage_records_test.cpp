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
