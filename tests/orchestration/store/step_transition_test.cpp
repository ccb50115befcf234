#include "orchestration/store/step_transition.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Status = OrchestrationStepStatus;

// Run "old" of a plan without a schema version and run "v2" of a
// schema-version-2 plan whose one node is priced at a dollar per input token.
class StepTransitions : public testing::StoreDatabase {
 protected:
  static constexpr std::string_view kV2Plan =
      R"({"schemaVersion":2,"nodes":[{"id":"build","kind":"agent_task","dependencies":[],"executor":{"inputUsdPerMillionTokens":)"
      R"(1000000,"outputUsdPerMillionTokens":0},"estimate":{"inputTokens":6,"outputTokens":3}}]})";

  StepTransitions() {
    seed_run("old", "running");
    seed_run("v2", "running", kV2Plan);
    sql("UPDATE orchestration_runs SET started_at = 1000, budget_json = '{\"maxCostUsd\":10}' WHERE id = 'v2'");
  }

  StepTransitionRequest request(std::string_view run, std::string_view step, Status target) {
    StepTransitionRequest r;
    r.run_id = std::string(run);
    r.step_id = std::string(step);
    r.target = target;
    return r;
  }
  Result<StepTransition> apply(const StepTransitionRequest& r) { return transition_step(*database_, r, clock_); }
  std::string row(std::string_view id) {
    return text(
        "SELECT status || '|' || COALESCE(session_id, '-') || '|' || COALESCE(error_message, '-') || '|' || "
        "cost_usd || '/' || cost_usd_known || '|' || COALESCE(started_at, '-') || '|' || "
        "COALESCE(finished_at, '-') || '|' || output_json FROM orchestration_step_attempts WHERE id = '" +
        std::string(id) + "'");
  }
};

TEST_F(StepTransitions, ArgumentsAreCheckedBeforeTheLock) {
  poison();  // any argument refusal answers before the lock would
  auto r = request("old", "a", Status::kRunning);
  r.cost_usd = -0.0;
  EXPECT_THAT(apply(r), HasError("Database error: Lock orchestration database failed: poisoned mutex"));
  const std::string usage = std::string(kRefused) + "usage values must be finite and non-negative";
  for (double cost : {-0.01, std::numeric_limits<double>::infinity(), std::nan("")}) {
    r.cost_usd = cost;
    EXPECT_THAT(apply(r), HasError(usage)) << cost;
  }
  r.cost_usd.reset();
  r.input_tokens = -1;
  EXPECT_THAT(apply(r), HasError(usage));
  EXPECT_THAT(apply(request("old", " ", Status::kRunning)),
              HasError(std::string(kRefused) + "stepId must not be empty"));
}

TEST_F(StepTransitions, OlderRunReplaysMergeTheReportButSuccessStaysFrozen) {
  seed_attempt("old", "a", 1, "running", ", started_at, session_id", ", 7, 's1'");
  auto replay = request("old", "a", Status::kRunning);
  replay.session_id = "s2";
  replay.cost_usd = 0.5;
  auto replayed = apply(replay);
  ASSERT_THAT(replayed, IsOk());
  EXPECT_TRUE(replayed->events.empty());
  EXPECT_EQ(row("a-1"), "running|s2|-|0.5/1|7|-|{}");

  auto failed = request("old", "a", Status::kFailed);
  failed.error_message = "boom";
  auto ended = apply(failed);
  ASSERT_THAT(ended, IsOk());
  ASSERT_EQ(ended->events.size(), 1U);
  EXPECT_EQ(json::to_string(ended->events[0].payload),
            R"({"attempt":1,"from":"running","to":"failed","sessionId":null,"error":"boom"})");
  ASSERT_THAT(apply(request("old", "a", Status::kFailed)), IsOk());
  EXPECT_EQ(row("a-1"), "failed|s2|boom|0.5/1|7|5000|{}");

  seed_attempt("old", "b", 1, "succeeded", ", output_json", ", '{\"v\":1}'");
  auto success = request("old", "b", Status::kSucceeded);
  success.output = json::Value(json::Object{{"v", 2}});
  ASSERT_THAT(apply(success), IsOk());
  EXPECT_EQ(text("SELECT output_json FROM orchestration_step_attempts WHERE id = 'b-1'"), R"({"v":1})");
}

TEST_F(StepTransitions, RefusalsNameTheRuleAndLeaveTheRowAlone) {
  seed_attempt("old", "a", 1, "failed");
  seed_attempt("old", "a", 2, "ready");
  seed_run("gone", "cancelled");
  seed_attempt("gone", "z", 1, "running");
  seed_attempt("v2", "build", 1, "running", ", session_id", ", 's1'");
  auto other_session = request("v2", "build", Status::kRunning);
  other_session.session_id = "s2";
  auto seventh = request("old", "a", Status::kRunning);
  seventh.attempt = 7;
  struct Case {
    StepTransitionRequest request;
    std::string error;
  };
  for (const Case& c : {
           Case{request("old", "a", Status::kSucceeded),
                std::string(kRefused) + "step status cannot transition from ready to succeeded"},
           Case{seventh, std::string(kRefused) + "step a attempt 7 does not exist in run old"},
           Case{request("gone", "z", Status::kFailed),
                std::string(kRefused) + "step cannot transition after run became cancelled"},
           Case{request("v2", "build", Status::kSucceeded),
                "Database error: Apply V2 terminal step transition failed: backend completion authority was not "
                "minted"},
           Case{request("v2", "build", Status::kFailed),
                std::string(kRefused) + "V2 failure/cancellation requires backend terminal proof authority"},
           Case{other_session,
                std::string(kRefused) + "V2 running replay differs from its durable session workspace binding"},
       }) {
    EXPECT_THAT(apply(c.request), HasError(c.error));
  }
  EXPECT_EQ(text("SELECT group_concat(status) FROM (SELECT status FROM orchestration_step_attempts ORDER BY id)"),
            "failed,ready,running,running");  // a-1, a-2, build-1, z-1
  EXPECT_EQ(text("SELECT COUNT(*) FROM orchestration_events"), "0");
  auto same_session = request("v2", "build", Status::kRunning);
  same_session.session_id = "s1";
  auto replayed = apply(same_session);
  ASSERT_THAT(replayed, IsOk());
  EXPECT_TRUE(replayed->events.empty());
}

TEST_F(StepTransitions, V2StartAdmitsTheBudgetOnlyWhileTheRunRuns) {
  seed_attempt("v2", "build", 1, "ready");
  sql("UPDATE orchestration_runs SET status = 'paused' WHERE id = 'v2'");
  EXPECT_THAT(apply(request("v2", "build", Status::kRunning)),
              HasError(std::string(kRefused) + "V2 step cannot become running while run is paused"));
  sql("UPDATE orchestration_runs SET status = 'running' WHERE id = 'v2'");
  auto started = apply(request("v2", "build", Status::kRunning));
  ASSERT_THAT(started, IsOk());
  EXPECT_EQ(started->attempt.started_at, 5000);
  ASSERT_EQ(started->events.size(), 1U);
  EXPECT_EQ(started->events[0].seq, 1);
  EXPECT_EQ(text("SELECT reserved_cost_usd || '/' || budget_admitted_at FROM orchestration_step_attempts"), "6.0/5000");
}

}  // namespace
}  // namespace qz::orchestration
