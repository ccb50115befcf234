/*
 * Moves seeded runs from one status to another and checks the rows and events that result. An
 * accepted change updates the run and adds its event in one go, and ending a run first closes its
 * open approvals and attempts. A refused change leaves statuses and events as they were, and a
 * repeat of the current status adds no event. The move() helper supplies the database, merge
 * registry and clock that the tests share.
 */
#include "orchestration/store/run_transition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using S = OrchestrationRunStatus;

class RunTransitions : public testing::StoreDatabase {
 protected:
  Result<RunTransition> move(std::string_view run, S target, std::optional<std::string> error = std::nullopt) {
    return transition_run(*database_, merges_, run, target, error, clock_);
  }
};

TEST_F(RunTransitions, RefusalsRollBackAndNameTheRule) {
  seed_run("queued", "queued");
  seed_run("done", "cancelled");
  seed_run("r", "running");
  // Two attempts of the same node: the first succeeded, the latest failed. Only the latest counts,
  // hence "1 latest step attempt(s)" in the table below.
  seed_attempt("r", "a", 1, "succeeded");
  seed_attempt("r", "a", 2, "failed");
  struct Case {
    std::string_view run;
    S target;
    std::string message;
  };
  for (const Case& c : {
           Case{"queued", S::kSucceeded, "run status cannot transition from queued to succeeded"},
           Case{"done", S::kRecovering, "run status cannot transition from cancelled to recovering"},
           Case{"nope", S::kRunning, "run nope does not exist"},
           Case{"r", S::kSucceeded, "run cannot succeed while 1 latest step attempt(s) are incomplete"},
       }) {
    EXPECT_THAT(move(c.run, c.target), HasError(std::string(kRefused) + c.message)) << c.run;
  }
  EXPECT_EQ(text("SELECT group_concat(status) FROM orchestration_runs ORDER BY id"), "queued,cancelled,running");
  // None of the four refused moves left an event behind.
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_events"), "0");
  // A skipped attempt counts as complete, so the same move now goes through.
  sql("UPDATE orchestration_step_attempts SET status = 'skipped' WHERE attempt = 2");
  auto succeeded = move("r", S::kSucceeded);
  ASSERT_THAT(succeeded, IsOk());
  EXPECT_EQ(succeeded->run.finished_at, 5000);
}

TEST_F(RunTransitions, ReplayWritesNothingAndIgnoresTheErrorGiven) {
  seed_run("r", "running");
  sql("UPDATE orchestration_runs SET error_message = 'kept'");
  // The target equals the current status, which makes this a replay: the new error text is dropped
  // and updated_at keeps its seeded value of 1.
  auto replay = move("r", S::kRunning, "ignored");
  ASSERT_THAT(replay, IsOk());
  EXPECT_TRUE(replay->events.empty());
  EXPECT_EQ(replay->run.error_message, "kept");
  EXPECT_EQ(replay->run.updated_at, 1);
}

// A succeeded replay of a schema-version-2 run whose steps no longer match
// the frozen plan is refused, although it would change nothing.
TEST_F(RunTransitions, SucceededReplayIsAuditedAgain) {
  seed_run("r", "succeeded", R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"}]})");
  // The plan names step "a" but the stored attempt belongs to "other". Both the run and the
  // attempt have succeeded, so the ids are the only mismatch.
  seed_attempt("r", "other", 1, "succeeded");
  EXPECT_THAT(
      move("r", S::kSucceeded),
      HasError(std::string(kRefused) + "V2 run cannot succeed because durable step ids differ from its frozen plan"));
}

TEST_F(RunTransitions, EndingRunClosesApprovalsThenAttemptsThenItself) {
  seed_run("r", "running");
  // Approvals and attempts are seeded with b before a, so the expected order a, b cannot come from
  // the order of insertion.
  seed_pending_approval("r", "ap-2", "b", 20);
  seed_pending_approval("r", "ap-1", "a", 10);
  seed_attempt("r", "b", 1, "waiting_approval", ", session_id", ", 's-b'");
  seed_attempt("r", "a", 1, "running");
  // Already finished at 3, so ending the run must neither change this attempt nor write an event
  // for it.
  seed_attempt("r", "c", 1, "succeeded", ", finished_at", ", 3");
  auto ended = move("r", S::kCancelled, "stop");
  ASSERT_THAT(ended, IsOk());
  std::vector<std::string> seen;
  for (const auto& e : ended->events)
    seen.push_back(std::to_string(e.seq) + ":" + e.event_type + ":" + e.step_id.value_or("-"));
  // Approvals come first, then attempts, then the run, with unbroken sequence numbers. The run's
  // own event has no step and shows "-".
  EXPECT_THAT(seen, ::testing::ElementsAre("1:approval.resolved:a", "2:approval.resolved:b", "3:step.status_changed:a",
                                           "4:step.status_changed:b", "5:run.status_changed:-"));
  // Index 3 is the attempt of b. Its payload carries the seeded session id and the error given for
  // the run.
  EXPECT_EQ(json::to_string(ended->events[3].payload),
            R"({"attempt":1,"from":"waiting_approval","to":"cancelled","sessionId":"s-b","error":"stop",)"
            R"("trigger":"run.terminalized"})");
  EXPECT_EQ(json::to_string(ended->events[4].payload), R"({"from":"running","to":"cancelled","error":"stop"})");
  // The rows are sorted in the subquery so that the joined text has a fixed order.
  EXPECT_EQ(text("SELECT group_concat(id || '=' || status || '@' || finished_at) FROM (SELECT * FROM "
                 "orchestration_step_attempts ORDER BY id)"),
            "a-1=cancelled@5000,b-1=cancelled@5000,c-1=succeeded@3");
  EXPECT_EQ(text("SELECT group_concat(status || '/' || decided_by) FROM orchestration_approvals"),
            "cancelled/system,cancelled/system");
  // The run's counter matches the number of the last event written.
  EXPECT_EQ(ended->run.last_event_seq, 5);
  EXPECT_EQ(ended->run.finished_at, 5000);
}

TEST_F(RunTransitions, ResumeClearsTheErrorAndKeepsTheFirstStart) {
  seed_run("r", "paused");
  // Three old values with different fates on resume: the error and the finish time are cleared,
  // while the start time 42 is kept and not replaced by the clock's 5000.
  sql("UPDATE orchestration_runs SET error_message = 'old', started_at = 42, finished_at = 9");
  auto resumed = move("r", S::kRunning);
  ASSERT_THAT(resumed, IsOk());
  EXPECT_EQ(resumed->run.error_message, std::nullopt);
  EXPECT_EQ(resumed->run.started_at, 42);
  EXPECT_EQ(resumed->run.finished_at, std::nullopt);
  ASSERT_EQ(resumed->events.size(), 1U);
  // The error key is written as null rather than left out.
  EXPECT_EQ(json::to_string(resumed->events[0].payload), R"({"from":"paused","to":"running","error":null})");
}

TEST_F(RunTransitions, AChangeWaitsForTheWriterMergeInFlightAndEndsWhatItLeft) {
  seed_run("r", "running");
  seed_attempt("r", "w", 1, "merging");
  // The second callback looks at the run while the merge is unsettled and finds it still running.
  // It then finishes the attempt, and the cancellation goes ahead from that state.
  auto ended = once_merge_settles(
      "r", [&] { return move("r", S::kCancelled); },
      [&] {
        EXPECT_EQ(text("SELECT status FROM orchestration_runs"), "running");
        sql("UPDATE orchestration_step_attempts SET status = 'succeeded'");
      });
  ASSERT_THAT(ended, IsOk());
  EXPECT_EQ(ended->run.status, S::kCancelled);
  // The attempt ended before the cancellation took effect, so it keeps "succeeded" instead of
  // becoming cancelled.
  EXPECT_EQ(text("SELECT status FROM orchestration_step_attempts"), "succeeded");
}

}  // namespace
}  // namespace qz::orchestration
