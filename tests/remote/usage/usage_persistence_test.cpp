// A sync's windows in the real main database: the reset-time table keeps
// normalized types and the later reset, the account rows become exactly the
// sync's set, and the stored set reads back in the interface's form.

#include <gtest/gtest.h>

#include <memory>

#include "core/json/codec.hpp"
#include "remote/usage/usage_persistence.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::remote {
namespace {

// Each test opens a new database in its own temporary folder, so rows do not leak between tests.
// The folder is declared before the database because members are destroyed in reverse order: the
// connection closes before the folder goes.
class UsagePersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    ASSERT_TRUE(opened.has_value());
    database_ = std::make_unique<storage::Database>(std::move(*opened));
  }
  // Lists the reset-time rows without filtering by agent, so the sizes the tests check cover the
  // whole table. A failed read marks the test and yields an empty list.
  std::vector<storage::UsageWindow> reset_rows() {
    auto rows = storage::list_usage_window_rows(*database_);
    EXPECT_TRUE(rows.has_value());
    return rows.has_value() ? *rows : std::vector<storage::UsageWindow>{};
  }
  qz::testing::ScopedTempDir dir_;
  std::unique_ptr<storage::Database> database_;
};

// Fields not passed in keep their defaults, which lets the tests tell an absent value from a
// stored one.
AccountUsageWindow window(std::string agent, std::optional<std::string> type, std::optional<double> resets_at,
                          std::optional<std::string> scope = std::nullopt) {
  AccountUsageWindow made{.agent_id = std::move(agent)};
  made.window_type = std::move(type);
  made.resets_at = resets_at;
  made.scope_id = std::move(scope);
  return made;
}

TEST_F(UsagePersistenceTest, ASyncReplacesTheAgentsSetAndKeepsTheLaterReset) {
  // This first sync leaves a row in each table, and the second one treats them differently: its
  // account row disappears, while its reset time for "primary" remains.
  persist_usage_windows(*database_, "codex",
                        {window("codex", "primary", 100.0, "old-scope")}, 10);
  // "5h" and "five_hour" normalize to one type in the reset table, where 300.9 and 200.0 compete.
  // The larger comes first, so a rule that let the last write win would store 200 and fail. The
  // window without a type adds no reset row, although it has a reset time of 50. In the account
  // rows all three stay separate.
  persist_usage_windows(*database_, "codex",
                        {window("codex", "5h", 300.9), window("codex", "five_hour", 200.0), window("codex", std::nullopt, 50.0)},
                        20);
  const auto resets = reset_rows();
  ASSERT_EQ(resets.size(), 2U);
  EXPECT_EQ(resets[0].window_type, "five_hour");
  EXPECT_EQ(resets[0].resets_at, 300);  // the fraction dropped, the later reset kept
  EXPECT_EQ(resets[1].window_type, "primary");

  auto stored = cached_account_usage_windows(*database_, "codex");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 3U);  // the earlier scope is gone
  for (const auto& row : *stored) {
    EXPECT_FALSE(row.scope_id.has_value());
    EXPECT_FALSE(row.window_duration_mins.has_value());
    // 20 is the time passed to the second sync, so no row kept the 10 of the first.
    EXPECT_EQ(row.updated_at, 20);
  }
  // The rows are searched instead of indexed, so the check does not depend on their order.
  bool usage_seen = false;
  for (const auto& row : *stored) usage_seen = usage_seen || row.window_type == "usage";
  EXPECT_TRUE(usage_seen);  // the window without a type
}

TEST_F(UsagePersistenceTest, AgentIdsAndTheInterfaceForm) {
  // Matching is case-sensitive, and the message quotes the id exactly as given, even when it is
  // empty.
  for (const char* refused : {"Codex", "opencode", ""}) {
    auto parsed = parse_usage_sync_agent(refused);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), std::string("Usage sync is not available for agent '") + refused + "'.");
  }
  EXPECT_TRUE(parse_usage_sync_agent("grok").has_value());

  AccountUsageWindow bare{.agent_id = "grok"};
  // JSON has no NaN, so the percentage must come out as null. Absent fields are written as null
  // too instead of being left out, and the balance remains a string.
  bare.used_percent = std::nan("");
  bare.credits_balance = "12";
  EXPECT_EQ(json::encode_text(std::vector<AccountUsageWindow>{bare}),
            R"([{"agentId":"grok","scopeId":null,"windowType":null,"windowLabel":null,"usedPercent":null,)"
            R"("remainingPercent":null,"resetsAt":null,"windowDurationMins":null,"creditsBalance":"12",)"
            R"("creditsUnlimited":null,"planType":null,"warning":false,"updatedAt":null}])");
  EXPECT_EQ(json::encode_text(std::vector<AccountUsageWindow>{}), "[]");
}

TEST_F(UsagePersistenceTest, WakeTurnSightingsMergeIntoTheStoredRows) {
  persist_usage_windows(*database_, "claude_code", {window("claude_code", "seven_day", 500.0)}, 10);
  using Info = agents::claude_code::RateLimitInfo;
  // The first sighting adds a five_hour row beside the stored seven_day row. The second has a
  // status but no window type, so there is nothing to file it under.
  persist_wake_turn_windows(*database_, {Info{.resets_at = 900.0, .utilization = 0.5, .rate_limit_type = "five_hour"},
                                         Info{.status = "allowed_warning"}},
                            30);
  auto stored = cached_account_usage_windows(*database_, "claude_code");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2U);  // merged, not replaced; the info without a window adds nothing
  EXPECT_EQ(reset_rows().size(), 2U);
}

}  // namespace
}  // namespace qz::remote

namespace qz::remote {
namespace {

// With no reset time there is nothing for the reset table to keep, yet both windows must still be
// stored as account rows.
TEST_F(UsagePersistenceTest, WindowsWithoutResetsReachOnlyTheAccountRows) {
  AccountUsageWindow bucket = window("codex", "secondary", std::nullopt, "alpha");
  bucket.window_duration_mins = 10080;
  bucket.used_percent = 10.0;
  persist_usage_windows(*database_, "codex", {bucket, window("codex", "primary", std::nullopt, "zeta")}, 5);
  EXPECT_TRUE(reset_rows().empty());
  auto stored = cached_account_usage_windows(*database_, "codex");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2U);
  // Alphabetical order by window type would put "primary", the zeta row, first, so readers must
  // not count on that order.
  EXPECT_EQ((*stored)[0].scope_id, "alpha");
}

}  // namespace
}  // namespace qz::remote
