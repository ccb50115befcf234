/*
 * Tests how command executions and private reviews left in the reserved state are brought to an
 * end. The fixture seeds a run with two reserved command executions and one reserved review whose
 * session has an active marker. The tests then complete, fail, recover or cancel them through the
 * store functions and read the rows back. A recurring rule is that a reservation ends once: a
 * later call is refused, returns false, or reports the earlier outcome. For reviews, the review
 * row and its session marker have to change together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orchestration/store/command_executions.hpp"
#include "orchestration/store/review_recovery.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// Run r with gate attempt g/1 (commands) and writer attempt w/1 reviewed by
// session s1 under an active private_review marker.
class ExecutionRecovery : public testing::StoreDatabase {
 protected:
  // Attempt w/2 exists beside w/1 so that ownership tests can name a real attempt that is not the
  // owner, rather than one the database lacks.
  ExecutionRecovery() {
    seed_run("r", "running");
    seed_attempt("r", "g", 1, "running");
    seed_attempt("r", "w", 1, "running");
    seed_attempt("r", "w", 2, "running");
    // The hashes are inserted in reverse order with the same created_at of 7, so a listing that
    // starts with h-a must have sorted by hash and not by insertion.
    for (const char* hash : {"h-b", "h-a"}) {
      const std::string h(hash);
      sql("INSERT INTO orchestration_approvals (id, run_id, kind, prompt, status, requested_at) VALUES ('ap-" + h +
          "', 'r', 'tool', 'p', 'approved', 1)");
      sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
          "binding_key, execution_id, status, created_at) VALUES ('" +
          h + "', 'ap-" + h + "', 'r', 'g', 1, 'g', 'x-" + h + "', 'reserved', 7)");
    }
    sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('s1', 'r', 'w', 1, 'private_review', 1)");
    // The created_at of 1000 is what the stale cutoffs of 999 and 1000 are measured against.
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, created_at) VALUES ('e1', 'r', 'w', 1, 'rv', 's1', 's', 't', "
        "'main', 'reserved', 1000)");
  }
  // Joins the review to its marker so one string shows both halves, such as reserved/active before
  // recovery and failed/5000 after. The inner join gives no row once the marker is deleted.
  std::string review_state() {
    return text(
        "SELECT e.status || '/' || COALESCE(m.settled_at, 'active') FROM orchestration_review_executions AS e "
        "JOIN orchestration_managed_sessions AS m ON m.session_id = e.session_id");
  }
};

TEST_F(ExecutionRecovery, CommandExecutionsEndOnceAndInterruptedOnesOnlyByTheirExecution) {
  auto listed = list_reserved_command_executions(*database_);
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2U);
  EXPECT_EQ((*listed)[0].request_hash, "h-a");  // same created_at: by hash
  ASSERT_THAT(complete_command_execution(*database_, "h-a", json::Object{{"success", true}}, clock_), IsOk());
  // The first completion consumed the reservation, so neither a second completion nor a late
  // failure can overwrite the recorded result.
  EXPECT_THAT(complete_command_execution(*database_, "h-a", json::Object{}, clock_),
              HasError(std::string(kRefused) + "command execution reservation is no longer pending completion"));
  EXPECT_THAT(record_command_execution_failure(*database_, "h-a", "late", clock_),
              HasError(std::string(kRefused) + "command execution reservation is no longer pending failure"));
  // The hash is matched as given, without trimming. The padded form finds no reservation, and h-b
  // stays reserved for the calls below.
  EXPECT_THAT(complete_command_execution(*database_, " h-b ", json::Object{}, clock_),
              HasError(std::string(kRefused) + "command execution reservation is no longer pending completion"));
  // The execution id must belong to the same reservation. x-h-a is a real id but belongs to h-a,
  // so the call returns false and changes nothing; x-h-b then succeeds.
  EXPECT_THAT(fail_interrupted_command_execution(*database_, "h-b", "x-h-a", "gone", clock_), HasValue(false));
  EXPECT_THAT(fail_interrupted_command_execution(*database_, "h-b", "x-h-b", "gone", clock_), HasValue(true));
  EXPECT_EQ(text("SELECT group_concat(request_hash || '=' || status) FROM (SELECT * FROM "
                 "orchestration_command_executions ORDER BY request_hash)"),
            "h-a=completed,h-b=failed");
}

TEST_F(ExecutionRecovery, FenceRefusesWhatNoLongerAdmitsAGate) {
  EXPECT_THAT(fence_command_gate(*database_, "r", "g", 1, clock_), HasValue(std::optional<std::int64_t>()));
  // The run is still running here; moving the attempt to waiting_approval is enough to make the
  // fence refuse.
  sql("UPDATE orchestration_step_attempts SET status = 'waiting_approval' WHERE node_id = 'g'");
  EXPECT_THAT(fence_command_gate(*database_, "r", "g", 1, clock_), ::qz::testing::HasErrorContaining(kRefused));
}

TEST_F(ExecutionRecovery, StaleReviewCutoffIsInclusiveAndSettlesTheMarkerWithIt) {
  // The review was created at 1000, so a cutoff of 999 leaves it alone and a cutoff of 1000
  // includes it.
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s1", "stale", 999, clock_), HasValue(false));
  EXPECT_EQ(review_state(), "reserved/active");
  // Without a cutoff, age does not hold recovery back, but the session must still match the
  // review's own.
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s-other", "stale", std::nullopt, clock_),
              HasValue(false));
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s1", "stale", 1000, clock_), HasValue(true));
  // One call fails the review and settles the marker, stamped with the clock's 5000.
  EXPECT_EQ(review_state(), "failed/5000");
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s1", "stale", std::nullopt, clock_), HasValue(false));
}

TEST_F(ExecutionRecovery, StaleReviewWithoutItsExactMarkerIsAnError) {
  // The marker now names w/2 while the review belongs to w/1. That is an error and not a plain
  // false, because the review is stale but its session cannot be shown to be its own.
  sql("UPDATE orchestration_managed_sessions SET attempt = 2");
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s1", "stale", std::nullopt, clock_),
              HasError(std::string(kRefused) + "stale review session s1 does not own the exact active private_review "
                                               "marker"));
  sql("DELETE FROM orchestration_managed_sessions");
  EXPECT_THAT(recover_stale_review_execution(*database_, "e1", "s1", "stale", std::nullopt, clock_),
              HasError(std::string(kRefused) + "stale review session s1 has no durable managed marker"));
  // Reads the review table alone, since the marker is gone and the joined helper would find
  // nothing. Both refusals left the review reserved.
  EXPECT_EQ(text("SELECT status FROM orchestration_review_executions"), "reserved");
}

TEST_F(ExecutionRecovery, CancellationReconcilesOnceAndThenReplays) {
  // w/2 is a seeded attempt, but the session belongs to w/1, so the whole owner is compared before
  // anything is changed.
  EXPECT_THAT(reconcile_private_review_cancellation(*database_, "s1", "r", "w", 2, "cancelled", clock_),
              HasError(std::string(kRefused) + "private review session s1 is not owned by r/w/2"));
  auto first = reconcile_private_review_cancellation(*database_, "s1", "r", "w", 1, "cancelled", clock_);
  ASSERT_THAT(first, IsOk());
  ASSERT_TRUE(first->has_value());
  EXPECT_TRUE((*first)->failed_now);
  EXPECT_EQ((*first)->status, "failed");
  auto again = reconcile_private_review_cancellation(*database_, "s1", "r", "w", 1, "cancelled", clock_);
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again->has_value());
  // The replay reports the same failed status with failed_now false, which lets a caller tell its
  // own change from an earlier one.
  EXPECT_FALSE((*again)->failed_now);
  EXPECT_EQ((*again)->status, "failed");
  EXPECT_EQ(review_state(), "failed/5000");
  // A session without a review gives an empty optional, distinct from the error for a wrong owner.
  auto none = reconcile_private_review_cancellation(*database_, "s-none", "r", "w", 1, "cancelled", clock_);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
}

}  // namespace
}  // namespace qz::orchestration
