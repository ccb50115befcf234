/*
 * Checks how a V2 step is ended from evidence in the database and not on the caller's word. A
 * single resolution validates the request, the attempt number, the run's status and the proof;
 * reconciliation goes over a whole run and takes the steps that have proof. Both receive the
 * in-flight merge registry, because a merging attempt must wait for its merge to settle. The last
 * test covers the count of effects that a run still has open.
 */
#include "orchestration/store/terminal_resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Status = OrchestrationStepStatus;

// Gate g of V2 run r ran a command that failed; agent a has no evidence yet.
class TerminalResolution : public testing::StoreDatabase {
 protected:
  TerminalResolution() {
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"},)"
             R"({"id":"g","kind":"command_gate","command":"make","timeoutMs":5}],"definitionSnapshot":{"edges":[]}})");
    seed_attempt("r", "a", 1, "running");
    seed_attempt("r", "g", 1, "running");
    sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at) VALUES "
        "('grant', 'r', 'g', 1, 'tool', 'p', 'approved', 1)");
    // This finished execution is the proof for g, attempt 1; its error_message is what the
    // resolved attempt later reports.
    sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
        "binding_key, execution_id, status, error_message, created_at, completed_at) VALUES ('h', 'grant', 'r', 'g', "
        "1, 'g', 'x', 'failed', 'tests failed', 1, 2)");
  }
  Result<ResolvedTerminal> resolve(std::string_view step, std::int64_t attempt = 1, Status target = Status::kFailed) {
    return resolve_v2_step_terminal(*database_, merges_, {"r", step, attempt, target, true, false}, clock_);
  }
};

TEST_F(TerminalResolution, EndsOnlyOnDurableEvidence) {
  // Success is refused as a target before the evidence matters, even though g has some.
  EXPECT_THAT(resolve("g", 1, Status::kSucceeded),
              HasError(std::string(kRefused) + "backend V2 terminal request requires failed or cancelled status"));
  EXPECT_THAT(resolve("g", 2), HasError(std::string(kRefused) +
                                        "backend V2 terminal resolution attempt 2 is stale; latest attempt is 1"));
  EXPECT_THAT(resolve("a"), HasError(std::string(kRefused) +
                                     "V2 terminal proof unavailable for a attempt 1; retry is unsafe until native "
                                     "accounting is durable"));
  auto ended = resolve("g");
  ASSERT_THAT(ended, IsOk());
  EXPECT_EQ(ended->attempt.status, Status::kFailed);
  EXPECT_EQ(ended->attempt.error_message, "tests failed");
  ASSERT_EQ(ended->events.size(), 1U);
  // g has already ended as failed, so asking for cancelled succeeds without logging another event.
  auto again = resolve("g", 1, Status::kCancelled);
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(again->events.empty());
  // Step a is still running and unproven, yet the error now names the run's status: that check
  // comes ahead of the proof check.
  sql("UPDATE orchestration_runs SET status = 'cancelled'");
  EXPECT_THAT(resolve("a"), HasError(std::string(kRefused) +
                                     "active V2 step cannot be resolved after terminal run status cancelled"));
}

TEST_F(TerminalResolution, MergingAttemptWaitsForTheWriterMerge) {
  sql("UPDATE orchestration_step_attempts SET status = 'merging' WHERE node_id = 'g'");
  // Another attempt's resolution does not wait.
  {
    // The mark lives until the end of this block. Step a gets its ordinary proof error while the
    // run has a merge in flight, so the wait depends on the attempt being merging, not on the run.
    auto mark = merges_.begin("r");
    EXPECT_THAT(resolve("a"), ::qz::testing::HasErrorContaining("V2 terminal proof unavailable for a"));
  }
  // The second callback plays the merge that records success. The resolution must read the attempt
  // after that, or it would apply the failed target to a writer whose work was merged.
  auto merged = once_merge_settles(
      "r", [&] { return resolve("g"); },
      [&] { sql("UPDATE orchestration_step_attempts SET status = 'succeeded' WHERE node_id = 'g'"); });
  ASSERT_THAT(merged, IsOk());
  EXPECT_EQ(merged->attempt.status, Status::kSucceeded);
  // The merge's own result stands, so the resolution adds no event.
  EXPECT_TRUE(merged->events.empty());
}

TEST_F(TerminalResolution, ReconciliationSkipsNodesWithoutAProof) {
  auto reconciled = reconcile_execution_proofs(*database_, merges_, "r", clock_);
  ASSERT_THAT(reconciled, IsOk());
  // Step a lacks proof, which leaves it running but does not fail the pass for g.
  ASSERT_EQ(reconciled->attempts.size(), 1U);
  EXPECT_EQ(reconciled->attempts[0].node_id, "g");
  // The inner query sorts the rows first because group_concat promises no order of its own.
  EXPECT_EQ(text("SELECT group_concat(node_id || '=' || status) FROM (SELECT * FROM orchestration_step_attempts "
                 "ORDER BY node_id)"),
            "a=running,g=failed");
}

TEST_F(TerminalResolution, DurableZeroProofCountsOnlyOpenEffects) {
  sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) VALUES "
      "('s1', 'r', 'a', 1, 'agent_turn', 1), ('s2', 'r', 'a', 1, 'workspace_materialization', 1)");
  // Settling s2 leaves one open session out of two, hence the count of 1 below. The finished
  // command execution of g is not counted as reserved.
  sql("UPDATE orchestration_managed_sessions SET settled_at = 3 WHERE session_id = 's2'");
  EXPECT_THAT(require_durable_zero_effects(*database_, "r"),
              HasError(std::string(kRefused) + "run r still owns durable effects (active managed sessions: 1, reserved "
                                               "commands: 0, reserved reviews: 0)"));
  sql("UPDATE orchestration_managed_sessions SET settled_at = 3");
  EXPECT_THAT(require_durable_zero_effects(*database_, "r"), IsOk());
}

}  // namespace
}  // namespace qz::orchestration
