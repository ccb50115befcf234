/*
 * Checks how a run that has used up its budget is wound down: the overspend is proven from stored
 * figures, unscheduled steps and a pending approval are settled, and the run moves to recovering.
 * The first test fixes the order of the events and then repeats the call; the second covers
 * requests that must leave no event.
 */
#include "orchestration/store/budget_terminalization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Run r spent 6 dollars on c against a frozen ceiling of 5; b and a have
// not been scheduled.
class BudgetTerminalizations : public testing::StoreDatabase {
 protected:
  BudgetTerminalizations() {
    // Node b is listed before a, so that the sorted order expected in the events cannot come from
    // the plan.
    seed_run("r", "running",
             R"({"schemaVersion":2,"budget":{"maxCostUsd":5},"nodes":[{"id":"b"},{"id":"a"},{"id":"c"}]})");
    sql(R"(UPDATE orchestration_runs SET budget_json = '{"maxCostUsd":5}', started_at = 1)");
    // Both ready and pending count as not yet scheduled; c is running and has to be left alone.
    seed_attempt("r", "b", 1, "ready");
    seed_attempt("r", "a", 1, "pending");
    seed_attempt("r", "c", 1, "running", ", cost_usd", ", 6.0");
    seed_pending_approval("r", "ap", "a", 3);
  }
  Result<BudgetTerminalization> terminalize(std::string kind, std::optional<std::string> blocked = std::nullopt) {
    return terminalize_v2_budget(*database_, merges_, {"r", std::move(kind), std::move(blocked)}, clock_);
  }
};

TEST_F(BudgetTerminalizations, RecordsTheAuthorityCancelsUnscheduledStepsAndReplays) {
  auto done = terminalize("cost");
  ASSERT_THAT(done, IsOk());
  std::vector<std::string> seen;
  for (const auto& e : done->events) seen.push_back(e.event_type + ":" + e.step_id.value_or("-"));
  // The exhaustion comes first as the ground for what follows, then the steps by id, then the
  // approval, and the run's own change last.
  EXPECT_THAT(seen, ::testing::ElementsAre("run.budget_exhausted:-", "step.status_changed:a", "step.status_changed:b",
                                           "approval.resolved:a", "run.status_changed:-"));
  EXPECT_EQ(json::to_string(done->events[0].payload),
            R"({"authorityVersion":1,"kind":"cost","limit":5.0,"consumed":6.0,"actual":6.0,"blockedStepId":null,)"
            R"("terminalizedStepIds":["a","b"],"source":"backend_durable_budget"})");
  EXPECT_EQ(done->detail.run.status, OrchestrationRunStatus::kRecovering);
  EXPECT_EQ(text("SELECT group_concat(node_id || '=' || status) FROM (SELECT * FROM orchestration_step_attempts "
                 "ORDER BY node_id)"),
            "a=cancelled,b=cancelled,c=running");

  // Trimmed, the kind equals the recorded one, so the call is a replay and adds no events.
  auto replay = terminalize(" cost ");
  ASSERT_THAT(replay, IsOk());
  EXPECT_TRUE(replay->events.empty());
  // Naming a blocked step makes it a different request, which then fails because the run is no
  // longer running.
  EXPECT_THAT(terminalize("cost", "a"),
              HasError(std::string(kRefused) + "V2 budget preparation requires a running run, found recovering"));
}

TEST_F(BudgetTerminalizations, NothingIsWrittenWithoutAProvenExhaustion) {
  // The budget sets a ceiling for cost but none for input tokens, so nothing can be exhausted
  // there.
  EXPECT_THAT(terminalize("input_tokens"), ::qz::testing::HasErrorContaining(kRefused));
  sql("UPDATE orchestration_runs SET status = 'paused'");
  EXPECT_THAT(terminalize("cost"),
              HasError(std::string(kRefused) + "V2 budget preparation requires a running run, found paused"));
  // A plan without a schema version counts as legacy; the run is set back to running so that this
  // alone is refused.
  sql("UPDATE orchestration_runs SET plan_json = '{}', status = 'running'");
  EXPECT_THAT(terminalize("cost"),
              HasError(std::string(kRefused) + "V2 budget terminalization cannot target a legacy run"));
  EXPECT_EQ(event_log("r"), "");
}

}  // namespace
}  // namespace qz::orchestration
