#include "orchestration/store/step_retry.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "../records/records_fixture.hpp"
#include "core/json/writer.hpp"
#include "orchestration/store/step_skip.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

constexpr std::string_view kRetryRefused = "Database error: Invalid orchestration request: ";

// A diamond a -> b, c -> d of read-only tasks, and a writer w guarded by the
// review gate rv before the merge m. Only a skips its dependents when it
// fails; every other node continues.
constexpr std::string_view kDiamondPlan =
    R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"},{"id":"b","kind":"agent_task"},)"
    R"({"id":"c","kind":"agent_task"},{"id":"d","kind":"agent_task"},)"
    R"({"id":"w","kind":"agent_task","workspace":{"access":"write"}},{"id":"rv","kind":"review_gate"},)"
    R"({"id":"m","kind":"merge"}],"definitionSnapshot":{"nodes":[{"id":"a","failurePolicy":"skip_dependents"},)"
    R"({"id":"b","failurePolicy":"continue"},{"id":"c","failurePolicy":"continue"},)"
    R"({"id":"d","failurePolicy":"continue"},{"id":"w","failurePolicy":"continue"},)"
    R"({"id":"rv","failurePolicy":"continue"},{"id":"m","failurePolicy":"continue"}],)"
    R"("edges":[{"from":"a","to":"b"},{"from":"a","to":"c"},{"from":"b","to":"d"},{"from":"c","to":"d"},)"
    R"({"from":"w","to":"rv"},{"from":"rv","to":"m"}]}})";

class StepRetryTest : public testing::RecordsDatabase {
 protected:
  StepRetryTest() {
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
  }

  void seed(std::string_view plan, std::string_view run_status,
            std::initializer_list<std::pair<std::string_view, std::string_view>> steps,
            std::string_view project = "/p/r1") {
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r1', '" +
        std::string(project) + "', " + std::string(run_status == "failed" ? "NULL" : "'/p/r1'") + ", 'o', '" +
        std::string(plan) + "', '" + std::string(run_status) + "', 1, 1)");
    for (const auto& [node, status] : steps) {
      sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) "
          "VALUES ('" +
          std::string(node) + "-1', 'r1', '" + std::string(node) + "', 1, '" + std::string(status) + "', 1, 1)");
    }
  }
  Result<RetryOutcome> retry(std::string_view step) {
    auto tx = storage::Transaction::begin(*connection_, storage::Transaction::Mode::kImmediate);
    EXPECT_TRUE(tx.has_value());
    auto outcome = retry_failed_step(*connection_, "r1", step, 900, std::string("/p/r1"));
    if (outcome) {
      EXPECT_TRUE(tx->commit().has_value());
    }
    return outcome;
  }
  std::string events() {
    auto text = connection_->query_value<std::string>(
        "SELECT COALESCE(group_concat(event_type || ' ' || payload_json, ' | '), '') FROM (SELECT * FROM "
        "orchestration_events ORDER BY seq)");
    return text.has_value() ? text->value_or("") : "?";
  }
  std::string skip_error(std::string_view step) {
    auto skipped = skip_step_atomically(*database_, "r1", step, std::nullopt);
    return skipped ? "ok" : skipped.error().display();
  }

  std::optional<storage::Database> database_;
};

TEST_F(StepRetryTest, RetryRenewsEveryFinishedDescendantOnce) {
  seed(kDiamondPlan, "running",
       {{"a", "failed"}, {"b", "succeeded"}, {"c", "skipped"}, {"d", "failed"}, {"w", "ready"}});
  auto retried = retry("a");
  ASSERT_THAT(retried, IsOk());
  EXPECT_EQ(retried->attempt.attempt, 2);
  EXPECT_EQ(retried->attempt.status, OrchestrationStepStatus::kPending);
  EXPECT_FALSE(retried->run_reopened.has_value());
  EXPECT_EQ(events(),
            R"(step.retry_requested {"attempt":2,"previousAttempt":1,"invalidatedDescendants":[)"
            R"({"stepId":"b","attempt":2,"previousAttempt":1},{"stepId":"c","attempt":2,"previousAttempt":1},)"
            R"({"stepId":"d","attempt":2,"previousAttempt":1}]})");
  auto count = connection_->query_value<std::int64_t>("SELECT COUNT(*) FROM orchestration_step_attempts");
  EXPECT_EQ(count.value().value_or(0), 9);

  // Now the step is pending again, and a retried step with an active
  // descendant refuses as a whole.
  EXPECT_THAT(retry("a"), HasError(std::string(kRetryRefused) + "only failed or cancelled steps can be retried, found "
                                                                "pending"));
  sql("UPDATE orchestration_step_attempts SET status = 'failed' WHERE node_id = 'a' AND attempt = 2");
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE node_id = 'd' AND attempt = 2");
  EXPECT_THAT(retry("a"),
              HasError(std::string(kRetryRefused) + "step a cannot be retried while descendant d is running"));
}

TEST_F(StepRetryTest, RetryReopensAFailedRunUnderItsLease) {
  seed(kDiamondPlan, "failed", {{"a", "cancelled"}, {"b", "pending"}, {"c", "pending"}, {"d", "pending"}});
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, binding_key, prompt, status, "
      "requested_at) VALUES ('ap', 'r1', 'b', 1, 'step', 'b', 'p', 'pending', 1)");
  sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
      "updated_at) VALUES ('other', '/p/r1', '/p/r1', 'o', '{}', 'paused', 1, 1)");
  EXPECT_THAT(retry("a"), HasError(std::string(kRetryRefused) + "project /p/r1 already has nonterminal orchestration "
                                                                "other"));
  sql("UPDATE orchestration_runs SET status = 'cancelled' WHERE id = 'other'");

  auto retried = retry("a");
  ASSERT_THAT(retried, IsOk());
  ASSERT_TRUE(retried->run_reopened.has_value());
  EXPECT_LT(retried->run_reopened->seq, retried->retry_requested.seq);
  EXPECT_EQ(events(),
            R"(approval.resolved {"approvalId":"ap","status":"cancelled","attempt":1,"snapshotSha":null,)"
            R"("automatic":true,"note":"Approval expired because step a was retried at attempt 2."} | )"
            R"(run.status_changed {"from":"failed","to":"queued","error":null,"trigger":"step.retry_requested"} | )"
            R"(step.retry_requested {"attempt":2,"previousAttempt":1,"invalidatedDescendants":[]})");
  auto run = connection_->query_value<std::string>(
      "SELECT status || ' ' || project_key FROM orchestration_runs WHERE id = 'r1'");
  EXPECT_EQ(run.value().value_or(""), "queued /p/r1");
}

TEST_F(StepRetryTest, SkipOnlyWhatTheFrozenPlanAuthorizes) {
  seed(kDiamondPlan, "running",
       {{"a", "succeeded"},
        {"b", "pending"},
        {"c", "ready"},
        {"d", "pending"},
        {"w", "ready"},
        {"rv", "pending"},
        {"m", "pending"}});
  const std::string refused(kRetryRefused);
  EXPECT_EQ(skip_error("w"),
            refused + "V2 agent_task node w cannot be skipped because it carries integration authority");
  EXPECT_EQ(skip_error("m"), refused + "V2 merge node m cannot be skipped because it carries integration authority");
  EXPECT_EQ(skip_error("rv"), refused + "V2 gate rv cannot be skipped because it protects writer w");
  EXPECT_EQ(skip_error("b"), refused + "V2 node b has no explicit frozen policy authorizing skip");

  // a failed and skips its dependents: everything below it may be skipped,
  // once; a repeated skip appends nothing.
  sql("UPDATE orchestration_step_attempts SET status = 'failed' WHERE node_id = 'a'");
  auto skipped = skip_step_atomically(*database_, "r1", "d", std::string("not needed"));
  ASSERT_THAT(skipped, IsOk());
  EXPECT_EQ(skipped->attempt.status, OrchestrationStepStatus::kSkipped);
  ASSERT_EQ(skipped->events.size(), 1u);
  EXPECT_EQ(json::to_string(skipped->events[0].payload),
            R"({"attempt":1,"from":"pending","to":"skipped","sessionId":null,"error":"not needed"})");
  auto again = skip_step_atomically(*database_, "r1", "d", std::nullopt);
  ASSERT_THAT(again, IsOk());
  EXPECT_TRUE(again->events.empty());
  EXPECT_EQ(skip_error("a"), refused + "V2 node a has no explicit frozen policy authorizing skip");
}

TEST_F(StepRetryTest, SkippingAFailedStepRetriesItFirst) {
  // An older plan authorizes every skip.
  const std::string project = std::filesystem::canonical(dir_.path()).string();
  seed(R"({"nodes":[{"id":"a"},{"id":"b"}],"edges":[{"from":"a","to":"b"}]})", "failed",
       {{"a", "failed"}, {"b", "running"}}, project);
  EXPECT_EQ(skip_error("b"), std::string(kRetryRefused) + "step cannot transition after run became failed");
  sql("UPDATE orchestration_step_attempts SET status = 'pending' WHERE node_id = 'b'");
  auto skipped = skip_step_atomically(*database_, "r1", "a", std::nullopt);
  ASSERT_THAT(skipped, IsOk());
  EXPECT_EQ(skipped->attempt.attempt, 2);
  std::vector<std::string> types;
  for (const auto& event : skipped->events) types.push_back(event.event_type);
  EXPECT_THAT(types, ::testing::ElementsAre("run.status_changed", "step.retry_requested", "step.status_changed"));
  EXPECT_EQ(json::to_string(skipped->events[2].payload),
            R"({"attempt":2,"from":"pending","to":"skipped","sessionId":null,"error":null})");
  // The reopened run got its key back; a running step cannot be skipped.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE node_id = 'b'");
  auto key = connection_->query_value<std::string>("SELECT status || ' ' || project_key FROM orchestration_runs");
  EXPECT_EQ(key.value().value_or(""), "queued " + project);
  EXPECT_EQ(skip_error("b"), std::string(kRetryRefused) + "step status cannot transition from running to skipped");
}

}  // namespace
}  // namespace qz::orchestration
