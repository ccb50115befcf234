/*
 * Checks what happens when an agent was dispatched but its provider usage can never be attested.
 * In an active run the step fails, its usage is marked unknown, and the failure spreads to the
 * other open steps, the pending approval and the run. In a cancelled run just the accounting is
 * given up and the statuses stay. Both paths can be repeated without new events, and a merge in
 * progress has to settle before the run is failed.
 */
#include "orchestration/store/unattested_usage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// The stored text is a fixed prefix followed by the caller's reason with its surrounding blanks
// trimmed; terminalize passes the reason padded to show this.
constexpr std::string_view kDiagnostic = "Provider usage attestation unavailable after dispatch: agent vanished";

// Agent step a of V2 run r was dispatched in session s1; b waits behind it.
class UnattestedUsage : public testing::StoreDatabase {
 protected:
  UnattestedUsage() {
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"},{"id":"b","kind":"agent_task"},)"
             R"({"id":"g","kind":"command_gate"}]})");
    // Step a starts with a cost of 0.5 and 9 input tokens, so the tests can see partial usage
    // being discarded.
    seed_attempt("r", "a", 1, "running", ", session_id, cost_usd, input_tokens", ", 's1', 0.5, 9");
    seed_attempt("r", "b", 1, "pending");
    seed_attempt("r", "g", 1, "running");
    // An approval waiting on b gives the failing run something besides steps to close.
    seed_pending_approval("r", "ap", "b", 3);
    sql("INSERT INTO orchestration_managed_sessions (session_id, run_id, step_id, attempt, purpose, created_at) "
        "VALUES ('s1', 'r', 'a', 1, 'agent_turn', 1)");
  }
  Result<std::vector<OrchestrationEvent>> terminalize(std::string_view step = "a", std::int64_t attempt = 1) {
    return terminalize_unattested_provider_usage(*database_, merges_, "r", step, attempt, "  agent vanished  ", clock_);
  }
};

TEST_F(UnattestedUsage, ActiveRunFailsWithUnknownUsageThenReplays) {
  auto events = terminalize();
  ASSERT_THAT(events, IsOk());
  std::vector<std::string> seen;
  for (const auto& e : *events) seen.push_back(e.event_type + ":" + e.step_id.value_or("-"));
  // The order is fixed: the dispatched step, the other open steps, the approval, and the run last.
  // The dash stands for an event without a step id.
  EXPECT_THAT(seen, ::testing::ElementsAre("step.status_changed:a", "step.status_changed:b", "step.status_changed:g",
                                           "approval.resolved:b", "run.status_changed:-"));
  // The 9 tokens are reset to 0 and cost_usd_known becomes 0, so the earlier partial figures
  // cannot be taken for a final account.
  EXPECT_EQ(text("SELECT status || '|' || error_message || '|' || cost_usd_known || '|' || input_tokens FROM "
                 "orchestration_step_attempts WHERE node_id = 'a'"),
            "failed|" + std::string(kDiagnostic) + "|0|0");
  EXPECT_EQ(text("SELECT status || '|' || error_message FROM orchestration_runs"),
            "failed|" + std::string(kDiagnostic));
  auto replay = terminalize();
  ASSERT_THAT(replay, IsOk());
  EXPECT_TRUE(replay->empty());
}

// Failing the run would cancel the writer whose merge is running Git; it
// fails the run once the merge has recorded the writer's success.
TEST_F(UnattestedUsage, ActiveRunWaitsForItsWriterMerge) {
  sql("UPDATE orchestration_step_attempts SET status = 'merging' WHERE node_id = 'b'");
  auto events = once_merge_settles(
      "r", [&] { return terminalize(); },
      [&] {
        // Runs before the merge settles; the run must not have been failed yet.
        EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "running");
        sql("UPDATE orchestration_step_attempts SET status = 'succeeded' WHERE node_id = 'b'");
      });
  ASSERT_THAT(events, IsOk());
  // Listed by node id: a failed, b keeps the success its merge recorded, and g is cancelled along
  // with the run.
  EXPECT_EQ(text("SELECT status FROM orchestration_runs") + " " +
                text("SELECT group_concat(status) FROM (SELECT status FROM orchestration_step_attempts ORDER BY "
                     "node_id)"),
            "failed failed,succeeded,cancelled");
}

TEST_F(UnattestedUsage, LateTerminalOfAnEndedRunOnlyLosesItsAccounting) {
  sql("UPDATE orchestration_runs SET status = 'cancelled'");
  sql("UPDATE orchestration_step_attempts SET status = 'cancelled'");
  auto events = terminalize();
  ASSERT_THAT(events, IsOk());
  ASSERT_EQ(events->size(), 1U);
  // The payload repeats the unchanged run and step statuses, and its trigger differs from an
  // ordinary failure so that readers can tell the late case apart.
  EXPECT_EQ(json::to_string((*events)[0].payload),
            R"({"attempt":1,"runStatus":"cancelled","stepStatus":"cancelled","sessionId":"s1","error":")" +
                std::string(kDiagnostic) + R"(","trigger":"late_terminal_after_run_cancellation"})");
  EXPECT_EQ(text("SELECT status || '|' || cost_usd_known FROM orchestration_step_attempts WHERE node_id = 'a'"),
            "cancelled|0");
  EXPECT_THAT(terminalize(), IsOk());
  // The counter still stands at 1, so the repeated call logged nothing.
  EXPECT_EQ(text("SELECT last_event_seq FROM orchestration_runs"), "1");
}

TEST_F(UnattestedUsage, Refusals) {
  EXPECT_THAT(terminalize("g"), HasError(std::string(kRefused) + "unattested provider usage cannot target non-agent "
                                                                 "step g"));
  // Step b is pending and was never dispatched, so there is no provider usage to give up.
  EXPECT_THAT(terminalize("b"),
              HasError(std::string(kRefused) + "unattested provider usage requires an active dispatched attempt, found "
                                               "pending"));
  EXPECT_THAT(terminalize("a", 2), HasError(std::string(kRefused) +
                                            "unattested provider usage attempt 2 is stale for a; latest attempt is 1"));
  // A cancelled run accepts a late terminal, as the test above shows, but a succeeded run is
  // refused outright.
  sql("UPDATE orchestration_runs SET status = 'succeeded'");
  EXPECT_THAT(terminalize(), HasError(std::string(kRefused) +
                                      "unattested provider usage cannot rewrite terminal run status succeeded"));
  // None of the four refusals may leave an event behind.
  EXPECT_EQ(event_log("r"), "");
}

}  // namespace
}  // namespace qz::orchestration
