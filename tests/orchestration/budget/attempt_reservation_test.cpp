#include "orchestration/budget/attempt_reservation.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/merge_operation_key.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

// Writer w (input tokens priced at a dollar each, output free) before the
// merge m, reviewed by the read-only gates rv and rv2; rw is a review gate
// that may write, so no writer carries it. w succeeded and merged s1 -> t1
// on main; its closed session s-w attested {"done":true}, 1.0 and 10/20.
constexpr std::string_view kPlan =
    R"({"schemaVersion":2,"nodes":[)"
    R"({"id":"w","kind":"agent_task","workspace":{"access":"write"},)"
    R"("executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":0},)"
    R"("estimate":{"inputTokens":10,"outputTokens":1}},)"
    R"({"id":"rv","kind":"review_gate","workspace":{"access":"read_only"},)"
    R"("executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":0},)"
    R"("estimate":{"inputTokens":2,"outputTokens":1}},)"
    R"({"id":"rv2","kind":"review_gate","workspace":{"access":"read_only"},)"
    R"("executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":0},)"
    R"("estimate":{"inputTokens":3,"outputTokens":1}},)"
    R"({"id":"rw","kind":"review_gate","workspace":{"access":"write"},)"
    R"("executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":0},)"
    R"("estimate":{"inputTokens":100,"outputTokens":1}},{"id":"m","kind":"merge"}],)"
    R"("definitionSnapshot":{"edges":[{"from":"w","to":"rv"},{"from":"w","to":"rv2"},{"from":"w","to":"rw"},)"
    R"({"from":"rv","to":"m"},{"from":"rv2","to":"m"},{"from":"rw","to":"m"}]}})";

constexpr std::string_view kReview = R"({"success":true,"output":"R","costUsd":0.5,"inputTokens":1,"outputTokens":2})";

class AttemptReservationTest : public testing::RecordsDatabase {
 protected:
  AttemptReservationTest() {
    seed_run("r1");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-w', 'n', '/p', 'closed', 'now')");
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r1', 'w', 1, 's-w', "
        "'succeeded', '{\"done\":true}', 1.0, 1, 10, 20, 1)");
    // The writer's stored terminal: its attestation plus the review of rv.
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, branch, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at, updated_at) VALUES ('w', "
        "'r1', 'w', 1, 'succeeded', 's-w', 'agent/w', "
        "'{\"agentOutput\":{\"done\":true},\"preMergeOutput\":[{\"gateId\":\"rv\",\"output\":\"R\"}]}', 1.5, 1, 11, "
        "22, 1, 1)");
    sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
        "target_branch, source_sha, target_sha, status, result_json, created_at, completed_at) VALUES ('" +
        merge_operation_key({"r1", "w", 1, "agent/w", "main", "s1", "t1"}) +
        "', 'r1', 'w', 1, 'agent/w', 'main', 's1', 't1', 'completed', '{}', 1, 2)");
    review(kReview);
  }
  void review(std::string_view result) {
    sql("DELETE FROM orchestration_review_executions");
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, result_json, created_at) VALUES ('x', 'r1', 'w', 1, 'rv', "
        "'s-rv', 's1', 't1', 'main', 'completed', '" +
        std::string(result) + "', 1)");
  }
  // "cost/input/output", or the error.
  std::string reserve(std::string_view node_id, BudgetCeilingFlags ceilings = {true, true, true},
                      std::string_view plan = kPlan) {
    OrchestrationRun run;
    run.id = "r1";
    run.plan = *json::parse(plan);
    auto node = find_frozen_plan_node(run.plan, node_id);
    if (!node) return node.error().display();
    auto reserved = reserve_attempt_projection(*connection_, run, **node, ceilings);
    if (!reserved) return reserved.error().display();
    return fmt::format("{}/{}/{}", reserved->cost_usd, reserved->input_tokens, reserved->output_tokens);
  }
};

TEST_F(AttemptReservationTest, WriterHoldsItsReadOnlyReviewGates) {
  EXPECT_EQ(reserve("w"), "15/15/3");
  EXPECT_EQ(reserve("rw"), "100/100/1");
}

// Only the dimensions the run limits are reserved: an estimate read to price
// the cost is not reported as tokens, and rates are read for a cost limit only.
TEST_F(AttemptReservationTest, OnlyTheLimitedDimensionsAreReserved) {
  EXPECT_EQ(reserve("w", {true, false, false}), "15/0/0");
  EXPECT_EQ(reserve("w", {false, true, false}), "0/15/0");
  EXPECT_EQ(reserve("w", {false, false, true}), "0/0/3");
  EXPECT_EQ(reserve("w", {false, false, false}), "0/0/0");

  constexpr std::string_view kUnpriced =
      R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task","executor":{},)"
      R"("estimate":{"inputTokens":7,"outputTokens":2}}],"edges":[]})";
  EXPECT_EQ(reserve("a", {false, true, true}, kUnpriced), "0/7/2");
  EXPECT_EQ(reserve("a", {true, false, false}, kUnpriced),
            "Database error: Invalid orchestration request: V2 cost budget cannot admit node a without a frozen "
            "input rate");

  constexpr std::string_view kPriceless =
      R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task",)"
      R"("executor":{"inputUsdPerMillionTokens":1e308,"outputUsdPerMillionTokens":1e308},)"
      R"("estimate":{"inputTokens":1000000000,"outputTokens":0}}],"edges":[]})";
  EXPECT_EQ(reserve("a", {true, false, false}, kPriceless),
            "Database error: Invalid orchestration request: V2 cost reservation for node a is outside the durable "
            "range");
}

// rv's review is durably absorbed by w, so rv holds nothing; any gap in that
// evidence makes it hold its own estimate, never an error.
TEST_F(AttemptReservationTest, PrechargedReviewHoldsNothingOnlyOnCompleteEvidence) {
  EXPECT_EQ(reserve("rv"), "0/0/0");
  EXPECT_EQ(reserve("rv2"), "3/3/1");  // no review of its own recorded

  struct Case {
    std::string_view why;
    std::string_view change;
  };
  const Case cases[] = {
      {"stored tokens differ by one", "UPDATE orchestration_step_attempts SET output_tokens = 23"},
      {"writer failed", "UPDATE orchestration_step_attempts SET status = 'failed'"},
      {"merge is still an intent", "UPDATE orchestration_merge_operations SET status = 'intent'"},
      {"session still open", "UPDATE sessions SET status = 'active'"},
  };
  for (const Case& c : cases) {
    sql("SAVEPOINT c");
    sql(std::string(c.change));
    EXPECT_EQ(reserve("rv"), "2/2/1") << c.why;
    sql("ROLLBACK TO c");
    sql("RELEASE c");
  }
  review(R"({"success":true,"output":"R","costUsd":0.5,"inputTokens":1})");
  EXPECT_EQ(reserve("rv"), "2/2/1") << "no output-token member";
}

}  // namespace
}  // namespace qz::orchestration
