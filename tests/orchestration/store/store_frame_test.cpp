/*
 * Exercises the store's transaction frame, its lock and its event log against a database seeded
 * with one running run, r1. The tests call store functions, then read the run row and the event
 * rows with plain SQL, so a refusal is judged both by its message and by what it left behind.
 * Sequence numbers come from last_event_seq on the run, which has to move together with the event
 * rows. The failures come from an operation that refuses late, a poisoned lock, a second
 * connection holding the write lock, and bad arguments.
 */
#include "orchestration/store/store_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/agent_task_completion.hpp"
#include "orchestration/store/proven_step_completion.hpp"
#include "orchestration/store/run_event_log.hpp"
#include "orchestration/store/run_listing.hpp"
#include "storage/connection.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasErrorContaining;
using ::qz::testing::IsOk;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class StoreFrame : public testing::StoreDatabase {
 protected:
  StoreFrame() { seed_run("r1", "running"); }
  Result<OrchestrationEvent> append(std::string_view type, std::string_view run = "r1") {
    return append_custom_run_event(*database_, run, type, std::nullopt, json::Object{{"n", 1}}, clock_);
  }
};

// Three appends and then a refusal: the rollback takes the events and the
// counter back, and the next append continues without a gap.
TEST_F(StoreFrame, FailureAfterAppendsLeavesNoTrace) {
  static constexpr StoreContexts kContexts{.begin = "Begin test failed", .commit = "Commit test failed"};
  auto failed = in_store_transaction(*database_, kContexts, [](storage::Connection& c, StoreCommit&) -> Result<void> {
    // The appends write through the connection that the frame hands in, so they share one
    // transaction with the refusal that follows.
    for (int i = 0; i < 3; ++i) QZ_TRY_VOID(append_run_event(c, "r1", std::nullopt, "custom.x", json::Object{}, 7));
    return fail(invalid_orchestration_request("late refusal"));
  });
  // An error from the operation itself carries neither the begin nor the commit context; those two
  // belong to the frame's own steps.
  EXPECT_THAT(failed, HasError("Database error: Invalid orchestration request: late refusal"));
  EXPECT_EQ(text("SELECT last_event_seq || '/' || updated_at FROM orchestration_runs"), "0/1");
  EXPECT_EQ(event_log("r1"), "");
  ASSERT_THAT(append("custom.x"), IsOk());
  // The new event gets number 1, not 4, because the three rolled-back appends gave their numbers
  // back.
  EXPECT_EQ(event_log("r1"), "1:custom.x");
}

TEST_F(StoreFrame, PoisonedLockNamesTheOperationsLockContext) {
  poison();
  constexpr std::string_view kPoisoned = "Database error: Lock orchestration database failed: poisoned mutex";
  EXPECT_THAT(append("custom.x"), HasError(kPoisoned));
  EXPECT_THAT(list_run_events(*database_, "r1", std::nullopt, std::nullopt), HasError(kPoisoned));
  // The reads and completions that take the lock themselves answer alike.
  EXPECT_THAT(get_orchestration_run_with_steps(*database_, "r1"), HasError(kPoisoned));
  EXPECT_THAT(list_orchestration_runs(*database_, std::nullopt, std::nullopt, std::nullopt), HasError(kPoisoned));
  EXPECT_THAT(list_recovery_runs(*database_, std::nullopt), HasError(kPoisoned));
  // The fixture seeds no step a, so getting the lock error here means the lock is tried before the
  // step is looked up.
  EXPECT_THAT(complete_v2_agent_task(*database_, {"r1", "a", 1, "s1", json::Object{}, 0.0, 0, 0}, clock_),
              HasError(kPoisoned));
  EXPECT_THAT(complete_proven_step(*database_, {"r1", "a", OrchestrationStepStatus::kSucceeded, 1}, clock_),
              HasError(kPoisoned));
}

// Another process holding SQLite's write lock: the operation waits out the
// busy time, then fails at BEGIN and changes nothing.
TEST_F(StoreFrame, WriterInAnotherConnectionRefusesBegin) {
  auto other = storage::Connection::open(path_);
  ASSERT_TRUE(other.has_value());
  // IMMEDIATE takes the write lock at once, whereas a plain BEGIN would take none until its first
  // write and the append could go through.
  ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE").has_value());
  auto refused = append("custom.x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(), StartsWith("Database error: Begin orchestration event append failed: "));
  EXPECT_THAT(refused.error().display(), HasSubstr("locked"));
  // This connection wrote nothing, so an event in the log afterwards could only have come from the
  // refused append.
  ASSERT_TRUE(other->execute_batch("ROLLBACK").has_value());
  EXPECT_EQ(event_log("r1"), "");
}

TEST_F(StoreFrame, CustomEventTypesAndUnknownRuns) {
  // The refused names have an empty suffix, a capital in the prefix, an empty segment in the
  // middle or at the end, a non-ASCII letter, and no custom. prefix.
  for (std::string_view refused :
       {"custom.", "Custom.x", "custom.a..b", "custom.a.", "custom.\xc3\xa9", "run.status_changed"}) {
    EXPECT_THAT(append(refused), HasErrorContaining("Database error: Invalid orchestration request: eventType must"))
        << refused;
  }
  EXPECT_THAT(append("custom.x", "nope"), HasError("Database error: Invalid orchestration request: run nope does not "
                                                   "exist"));
  sql("UPDATE orchestration_runs SET status = 'cancelled'");  // any status takes custom events
  // After the prefix, capitals, digits, underscores, hyphens and inner dots are accepted.
  auto first = append("custom.A_1-b.c2");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->seq, 1);
  EXPECT_EQ(first->created_at, 5000);
  // The append stamps the event and the run's updated_at with the same clock reading, 5000.
  EXPECT_EQ(text("SELECT last_event_seq || '/' || updated_at FROM orchestration_runs"), "1/5000");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_events WHERE run_id = 'nope'"), "0");
}

TEST_F(StoreFrame, EventPagesAreClampedAndOrdered) {
  // Writes 600 rows directly, with seq, created_at and the payload's i all equal, so a page's
  // position can be checked from the payload too.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) INSERT INTO "
      "orchestration_events (run_id, seq, event_type, payload_json, created_at) SELECT 'r1', i, 'custom.x', "
      "'{\"i\":' || i || '}', i FROM n");
  struct Case {
    std::optional<std::int64_t> after, limit;
    std::size_t count;
    std::int64_t first_seq;
  };
  // A missing limit gives 100 rows, limit 0 is raised to 1 and 10000 is cut to 500. The after
  // value is exclusive: 598 with limit 5 finds just 599 and 600, and 600 finds nothing.
  for (const Case& c : {Case{-5, 3, 3, 1}, Case{std::nullopt, std::nullopt, 100, 1}, Case{10, 0, 1, 11},
                        Case{0, 10000, 500, 1}, Case{598, 5, 2, 599}, Case{600, 5, 0, 0}}) {
    auto page = list_run_events(*database_, "r1", c.after, c.limit);
    ASSERT_THAT(page, IsOk());
    ASSERT_EQ(page->size(), c.count) << c.after.value_or(-99) << "/" << c.limit.value_or(-99);
    // front() and back() must not be called on an empty page.
    if (c.count == 0) continue;
    EXPECT_EQ(page->front().seq, c.first_seq);
    EXPECT_EQ(page->front().payload.find("i")->as_i64(), c.first_seq);
    EXPECT_EQ(page->back().seq, c.first_seq + static_cast<std::int64_t>(c.count) - 1);
  }
  // Listing a run id that matches nothing answers an empty page, while appending to an unknown run
  // is an error.
  auto unknown = list_run_events(*database_, "  ", std::nullopt, std::nullopt);
  ASSERT_THAT(unknown, IsOk());
  EXPECT_TRUE(unknown->empty());
}

}  // namespace
}  // namespace qz::orchestration
