#include "orchestration/store/step_retry_operations.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Run r of an older plan in which b depends on a.
class StepRetries : public testing::StoreDatabase {
 protected:
  static constexpr std::string_view kPlan = R"({"nodes":[{"id":"a"},{"id":"b"}],"edges":[{"from":"a","to":"b"}]})";

  void seed(std::string_view run_status, std::string_view a_status, std::string_view b_status = "succeeded") {
    seed_run("r", run_status, kPlan);
    seed_attempt("r", "a", 1, a_status, ", executor_json", ", '{\"agent\":\"one\"}'");
    seed_attempt("r", "b", 1, b_status);
  }
  json::Value executor(std::string_view text) { return *json::parse(text); }
};

TEST_F(StepRetries, RetryOfAFailedRunReopensItAndReopensTheDescendants) {
  seed("failed", "failed");
  seed_pending_approval("r", "ap-b", "b", 3);
  auto retried = retry_step(*database_, "r", "a", clock_);
  ASSERT_THAT(retried, IsOk());
  EXPECT_EQ(retried->attempt.attempt, 2);
  EXPECT_EQ(retried->attempt.status, OrchestrationStepStatus::kPending);
  EXPECT_EQ(json::to_string(retried->attempt.executor), R"({"agent":"one"})");
  ASSERT_TRUE(retried->run_reopened.has_value());
  EXPECT_EQ(json::to_string(retried->run_reopened->payload),
            R"({"from":"failed","to":"queued","error":null,"trigger":"step.retry_requested"})");
  EXPECT_EQ(json::to_string(retried->step_event.payload),
            R"({"attempt":2,"previousAttempt":1,"invalidatedDescendants":)"
            R"([{"stepId":"b","attempt":2,"previousAttempt":1}]})");
  // The approval's expiry is in the log, though not among the returned events.
  EXPECT_EQ(event_log("r"), "1:approval.resolved:b 2:run.status_changed 3:step.retry_requested:a");
  EXPECT_EQ(text("SELECT note FROM orchestration_approvals"),
            "Approval expired because step a was retried at attempt 2.");
  EXPECT_EQ(text("SELECT group_concat(node_id || '=' || status) FROM (SELECT node_id, status FROM "
                 "orchestration_step_attempts WHERE attempt = 2 ORDER BY node_id)"),
            "a=pending,b=pending");
  EXPECT_EQ(text("SELECT status || '/' || COALESCE(finished_at, '-') FROM orchestration_runs"), "queued/-");
}

TEST_F(StepRetries, RefusalsLeaveNothingBehind) {
  seed("failed", "failed");
  sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
      "updated_at) VALUES ('other', '/p/r', '/p/r', 'o', '{}', 'running', 1, 1)");
  EXPECT_THAT(retry_step(*database_, "r", "a", clock_),
              HasError(std::string(kRefused) + "project /p/r already has nonterminal orchestration other"));
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE id = 'a-1'");
  EXPECT_THAT(retry_step(*database_, "r", "a", clock_),
              HasError(std::string(kRefused) + "only failed or cancelled steps can be retried, found running"));
  EXPECT_THAT(reassign_step(*database_, "r", "a", executor("{}"), clock_),
              HasError(std::string(kRefused) + "step cannot be reassigned while running"));
  sql("UPDATE orchestration_runs SET status = 'succeeded' WHERE id = 'r'");
  EXPECT_THAT(reassign_step(*database_, "r", "a", executor("{}"), clock_),
              HasError(std::string(kRefused) + "a succeeded run cannot be reassigned"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_step_attempts"), "2");
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_events"), "0");
}

TEST_F(StepRetries, ReassignmentInPlaceOrThroughAFreshAttempt) {
  seed("running", "ready", "pending");
  auto in_place = reassign_step(*database_, "r", "a", executor(R"({"agent":"two"})"), clock_);
  ASSERT_THAT(in_place, IsOk());
  EXPECT_EQ(in_place->attempt.id, "a-1");
  EXPECT_EQ(json::to_string(in_place->attempt.executor), R"({"agent":"two"})");
  EXPECT_FALSE(in_place->run_reopened.has_value());
  EXPECT_EQ(json::to_string(in_place->step_event.payload),
            R"({"attempt":1,"previousAttempt":1,"executor":{"agent":"two"},"invalidatedDescendants":[]})");

  sql("UPDATE orchestration_step_attempts SET status = 'cancelled' WHERE id = 'a-1'");
  sql("UPDATE orchestration_runs SET status = 'failed' WHERE id = 'r'");
  auto fresh = reassign_step(*database_, "r", "a", executor(R"({"agent":"three"})"), clock_);
  ASSERT_THAT(fresh, IsOk());
  EXPECT_EQ(fresh->attempt.attempt, 2);
  EXPECT_EQ(json::to_string(fresh->attempt.executor), R"({"agent":"three"})");
  ASSERT_TRUE(fresh->run_reopened.has_value());
  EXPECT_EQ(json::to_string(fresh->run_reopened->payload),
            R"({"from":"failed","to":"queued","error":null,"trigger":"step.reassigned"})");
}

TEST_F(StepRetries, V2ExecutorIsFrozen) {
  seed_run("r", "running",
           R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"}],"definitionSnapshot":{"edges":[]}})");
  seed_attempt("r", "a", 1, "ready", ", executor_json", ", '{\"agent\":\"one\"}'");
  EXPECT_THAT(reassign_step(*database_, "r", "a", executor(R"({"agent":"two"})"), clock_),
              HasError(std::string(kRefused) +
                       "V2 step a cannot be reassigned to a different executor; its compiled route is frozen"));
  EXPECT_THAT(reassign_step(*database_, "r", "a", executor(R"({"agent":"one"})"), clock_), IsOk());
}

}  // namespace
}  // namespace qz::orchestration
