// Usage windows.
#include <limits>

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

// The second report has a later updated_at but an earlier reset. The expected row is 500 with
// updated_at 2, so the two columns merge separately: the reset keeps its larger value while the
// timestamp still advances.
TEST(UsageWindows, ResetTimeNeverMovesBack) {
  RecordsFile file;
  ASSERT_THAT(upsert_usage_window(file.db, "claude_code", "five_hour", 500, 1), IsOk());
  ASSERT_THAT(upsert_usage_window(file.db, "claude_code", "five_hour", 400, 2), IsOk());
  EXPECT_THAT(list_usage_window_rows(file.db),
              HasValue(std::vector<UsageWindow>{{"claude_code", "five_hour", 500, 2}}));
}

// Builds a codex report with a blank scope and no window_duration_mins. Both take part in choosing
// the row: the blank scope is stored as an empty string and a missing duration as -1, so reports
// from this helper share one key unless a test sets the duration.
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
  // Queries again on each call, so every check sees the table as it is then. Sorting by duration
  // puts the -1 row first once sized rows exist.
  const auto stored = [&] {
    return file.rows(
        "SELECT scope_id, window_duration_mins, used_percent, resets_at, warning, updated_at FROM "
        "account_usage_windows ORDER BY window_duration_mins");
  };
  AccountUsageWindow first = account(50, 1000, 1);
  first.warning = true;
  ASSERT_THAT(upsert_account_usage_window(file.db, first), IsOk());
  // The reset is 30 later, yet the lower usage (40 after 50) still marks the report as stale. The
  // call succeeds, but nothing is written: reset 1000 and updated_at 1 both stay.
  ASSERT_THAT(upsert_account_usage_window(file.db, account(40, 1030, 2)), IsOk());  // usage backwards: skipped
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1000.0|1|1"));
  // Without a usage figure there is nothing to compare, so the stored 50 and the warning are kept
  // while the reset and updated_at move on.
  ASSERT_THAT(upsert_account_usage_window(file.db, account(std::nullopt, 1010, 3)), IsOk());
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1010.0|1|3"));
  ASSERT_THAT(upsert_account_usage_window(file.db, account(10, 900, 4)), IsOk());  // older window: skipped
  EXPECT_THAT(stored(), ElementsAre("|-1|50.0|1010.0|1|3"));
  // A reset of 2000 against 1010 counts as a new window, where usage may start again lower. Usage
  // drops from 50 to 10 and the old warning is cleared.
  ASSERT_THAT(upsert_account_usage_window(file.db, account(10, 2000, 5)), IsOk());  // newer window
  EXPECT_THAT(stored(), ElementsAre("|-1|10.0|2000.0|0|5"));

  AccountUsageWindow sized = account(20, 2000, 6);
  sized.window_duration_mins = 300;
  ASSERT_THAT(upsert_account_usage_window(file.db, sized), IsOk());
  // This report has no duration, but 300 is the one sized row for the key, so it updates that row
  // from 20 to 30 and leaves the -1 row at 10.
  ASSERT_THAT(upsert_account_usage_window(file.db, account(30, 2000, 7)), IsOk());  // resolves to 300
  EXPECT_THAT(stored(), ElementsAre("|-1|10.0|2000.0|0|5", "|300|30.0|2000.0|0|7"));
  sized.window_duration_mins = 10080;
  ASSERT_THAT(upsert_account_usage_window(file.db, sized), IsOk());
  // With 300 and 10080 both stored, the length is ambiguous. The report falls back to the -1 row,
  // which goes from 10 to 60, and neither sized row changes.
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
  // The trigger lets the first insert of the next batch through and aborts the second, so the
  // failure comes after the old set has been touched. Seeing 10.0 for 5h afterwards, not 50.0,
  // proves the whole replacement was rolled back.
  file.sql("CREATE TRIGGER refuse_bad BEFORE INSERT ON account_usage_windows WHEN NEW.window_type = 'bad' "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THAT(replace_account_usage_windows(file.db, "codex", {probe_window("5h", std::nullopt, 50), probe_window("bad", std::nullopt, 1)}),
              ::qz::testing::HasError(testing::db_error("Insert account_usage_window: refused")));
  EXPECT_THAT(file.rows("SELECT window_type, used_percent FROM account_usage_windows ORDER BY window_type"),
              ::testing::ElementsAre("5h|10.0", "week|20.0"));
  // Two rows of one key: the later wins; an empty list clears the agent.
  ASSERT_THAT(replace_account_usage_windows(file.db, "codex", {probe_window("5h", std::nullopt, 1), probe_window("5h", "", 2)}),
              ::qz::testing::IsOk());
  // A missing scope and an empty one form the same key, so the two entries collapse to the second
  // value, 2. The week row is gone because the new list did not name it.
  EXPECT_THAT(file.rows("SELECT window_type, used_percent FROM account_usage_windows"), ::testing::ElementsAre("5h|2.0"));
  ASSERT_THAT(replace_account_usage_windows(file.db, "codex", {}), ::qz::testing::IsOk());
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM account_usage_windows"), ::testing::ElementsAre("0"));
}

}  // namespace
}  // namespace qz::storage
