/*
 * Seeds step attempts for one run and checks when its frozen budget counts as exhausted. A test
 * builds the run in memory with run(), adds rows with attempt(), then passes both to derive(),
 * which flattens the proof or the refusal into one string to compare. Usage comes from the rows,
 * limits and reservations from the plan. The reopen check works on the same two sources, while the
 * replay test needs no database and compares a request with stored JSON.
 */
#include "orchestration/budget/budget_exhaustion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// The refusals expected from both the derivation and the reopen check start with this text, so the
// tests spell out just the reason after it.
constexpr std::string_view kNotProven = "Database error: Invalid orchestration request: ";

// Run r1 of two nodes started at 1000; "build" reserves `reserved` input
// tokens at one dollar each.
class BudgetExhaustionTest : public testing::RecordsDatabase {
 protected:
  BudgetExhaustionTest() { seed_run("r1"); }

  // The budget text goes into both the record and its plan, because the derivation refuses a run
  // whose two copies differ. It must be valid JSON, as the parse results are dereferenced
  // unchecked. Nothing is written to the database here; the constructor seeds the row for r1.
  OrchestrationRun run(std::string_view budget, int reserved = 300) {
    OrchestrationRun record;
    record.id = "r1";
    record.started_at = 1000;
    record.budget = *json::parse(budget);
    // A price of 1000000 per million input tokens makes the default reservation of 300 tokens
    // worth 300 dollars. Output is priced at 0, so its 3 tokens add no cost.
    record.plan =
        *json::parse(R"({"schemaVersion":2,"budget":)" + std::string(budget) +
                     R"(,"nodes":[{"id":"build","kind":"agent_task","executor":{"inputUsdPerMillionTokens":1000000,)"
                     R"("outputUsdPerMillionTokens":0},"estimate":{"inputTokens":)" +
                     std::to_string(reserved) + R"(,"outputTokens":3}},{"id":"other","kind":"agent_task"}]})");
    return record;
  }
  // The row id is the node followed by the number, such as "build1", which the UPDATE statements
  // in the tests rely on. The extra columns and values are pasted in as SQL, so both must start
  // with a comma and list their entries in the same order.
  void attempt(std::string_view node, int number, std::string_view status, std::string_view columns = "",
               std::string_view values = "") {
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at" +
        std::string(columns) + ") VALUES ('" + std::string(node) + std::to_string(number) + "', 'r1', '" +
        std::string(node) + "', " + std::to_string(number) + ", '" + std::string(status) + "', 1, 1" +
        std::string(values) + ")");
  }
  // The proof's message and numbers, or the refusal.
  std::string derive(const OrchestrationRun& r, std::string_view kind,
                     std::optional<std::string> blocked = std::nullopt, std::int64_t now = 1500) {
    // With the run started at 1000, the default clock of 1500 means 500 ms have elapsed. A missing
    // blocked step prints as "-", and the two numbers print with six decimals, as std::to_string
    // does.
    auto proof = derive_budget_exhaustion(*connection_, r, {std::string(kind), std::move(blocked)}, now);
    if (!proof) return proof.error().display();
    return proof->message + " | " + proof->kind + " " + proof->blocked_step_id.value_or("-") + " " +
           std::to_string(proof->durable_usage) + " " + std::to_string(proof->observed);
  }
};

TEST_F(BudgetExhaustionTest, DurableUsageAlone) {
  attempt("other", 1, "succeeded", ", input_tokens, cost_usd", ", 800, 2");
  attempt("build", 1, "pending", ", cost_usd_known", ", 0");
  const std::string needs_block = std::string(kNotProven) + "V2 cost admission exhaustion requires blockedStepId";
  // Durable cost 2 against a limit of 2 is not over it, so usage alone proves nothing and a
  // blocked step must be named.
  EXPECT_EQ(derive(run(R"({"maxCostUsd":2})"), "cost"), needs_block);  // the pending unknown cost does not count
  // Spaces around the kind are ignored, and a blank step id counts as no id.
  EXPECT_EQ(derive(run(R"({"maxCostUsd":2})"), " cost ", std::string("  ")), needs_block);
  // Here 2 is above 1.5, so durable usage is proof enough. The step x is not in the plan, yet it
  // is accepted and reported with its spaces kept.
  EXPECT_EQ(derive(run(R"({"maxCostUsd":1.5})"), "cost", std::string(" x ")),
            "Cost budget exhausted (2 >/= 1.5) | cost  x  2.000000 2.000000");
  // Duration is exhausted on reaching its limit: 1500 - 1000 = 500 meets 500, while the next case,
  // 501, is refused.
  EXPECT_EQ(derive(run(R"({"maxDurationMs":500})"), "duration"),
            "Duration budget exhausted (500 >/= 500) | duration - 500.000000 500.000000");
  EXPECT_EQ(derive(run(R"({"maxDurationMs":501})"), "duration"),
            std::string(kNotProven) + "durable V2 duration value 500 does not exhaust limit 501");
  EXPECT_EQ(derive(run(R"({"maxSteps":1})"), "max_steps"),
            "Step budget exhausted (2 >/= 1) | max_steps - 2.000000 2.000000");
  EXPECT_EQ(derive(run(R"({"maxInputTokens":800})"), "input_tokens"),
            std::string(kNotProven) + "V2 input_tokens admission exhaustion requires blockedStepId");
  // The kind is trimmed but stays case-sensitive.
  EXPECT_EQ(derive(run(R"({"maxCostUsd":1})"), "Cost"),
            std::string(kNotProven) + "unsupported V2 budget exhaustion kind Cost");
  EXPECT_EQ(derive(run(R"({"maxCostUsd":-1})"), "cost"),
            std::string(kNotProven) + "V2 run has no valid budget.maxCostUsd limit");
  // The two copies are compared as JSON, where the integer 1 and the decimal 1.0 differ although
  // their values are equal.
  OrchestrationRun differs = run(R"({"maxCostUsd":1})");
  differs.budget = *json::parse(R"({"maxCostUsd":1.0})");
  EXPECT_EQ(derive(differs, "cost"),
            std::string(kNotProven) + "frozen V2 plan budget differs from the durable run budget");

  // An unknown cost past scheduling exhausts the cost budget whatever it holds.
  sql("UPDATE orchestration_step_attempts SET status = 'failed' WHERE id = 'build1'");
  // The known cost of 2 is still reported as durable usage, while the observed figure is 100, the
  // same number as the limit.
  EXPECT_EQ(derive(run(R"({"maxCostUsd":100})"), "cost"),
            "Cost budget exhausted because durable actual cost is unknown | cost - 2.000000 100.000000");
}

TEST_F(BudgetExhaustionTest, AdmissionOfTheBlockedStep) {
  attempt("other", 1, "succeeded", ", input_tokens", ", 800");
  attempt("build", 1, "ready");
  // Neither part passes the limit alone; 800 durable plus 300 reserved gives 1100, above 1000. The
  // blocked id is trimmed here, both for finding the step and in the proof.
  EXPECT_EQ(derive(run(R"({"maxInputTokens":1000})"), "input_tokens", std::string(" build ")),
            "Input-token budget exhausted (1100 >/= 1000) | input_tokens build 800.000000 1100.000000");
  // A reservation of 200 brings the projection to exactly 1000, which still fits.
  EXPECT_EQ(derive(run(R"({"maxInputTokens":1000})", 200), "input_tokens", std::string("build")),
            std::string(kNotProven) + "durable V2 input_tokens usage/projection 1000 does not exceed limit 1000");
  // A step that is already running cannot be the one held back by the budget, so the same numbers
  // as in the first case are refused.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE id = 'build1'");
  EXPECT_EQ(derive(run(R"({"maxInputTokens":1000})"), "input_tokens", std::string("build")),
            std::string(kNotProven) + "V2 budget blocked step build is running, not unscheduled");
}

TEST_F(BudgetExhaustionTest, ReopenHoldsTheReservationOnTopOfDurableUsage) {
  attempt("other", 1, "failed", ", input_tokens, cost_usd_known", ", 800, 0");
  // Usage of 800 plus the reservation of 300 is 1100: it fits a limit of 1100 and fails at 1099.
  // The unknown cost of the same row does not matter while the budget has no cost limit.
  EXPECT_THAT(check_reopen_budget(*connection_, run(R"({"maxInputTokens":1100})"), "build"), IsOk());
  EXPECT_THAT(check_reopen_budget(*connection_, run(R"({"maxInputTokens":1099})"), "build"),
              HasError(std::string(kNotProven) +
                       "V2 step build cannot be reopened because its frozen maxInputTokens budget would be exhausted "
                       "(1100 > 1099)"));
  EXPECT_THAT(check_reopen_budget(*connection_, run(R"({"maxCostUsd":1000})"), "build"),
              HasError(std::string(kNotProven) +
                       "V2 terminal accounting has unknown cost under maxCostUsd and cannot be reopened"));
  // Equality separates the two rules: duration is exhausted at its limit, usage only above it.
  EXPECT_TRUE(duration_budget_exhausted(500, 500));
  EXPECT_FALSE(usage_budget_exhausted(500, 500));
}

TEST(BudgetExhaustionReplay, MatchesOnlyTheSameKindAndBlockedStep) {
  // The requested kind is trimmed before comparing, but the stored kind must match exactly, as the
  // next case shows.
  EXPECT_TRUE(budget_exhaustion_matches(" cost ", std::nullopt, R"({"kind":"cost"})"));
  EXPECT_FALSE(budget_exhaustion_matches("cost", std::nullopt, R"({"kind":" cost"})"));
  EXPECT_FALSE(budget_exhaustion_matches("cost", std::nullopt, R"({"kind":"cost","blockedStepId":"b"})"));
  // Step ids match without regard to surrounding spaces, on the stored side too.
  EXPECT_TRUE(budget_exhaustion_matches("cost", std::string(" b "), R"({"kind":"cost","blockedStepId":"b "})"));
  EXPECT_FALSE(budget_exhaustion_matches("cost", std::string("b"), R"({"kind":"cost"})"));
  // Stored text that does not parse is a mismatch, not an error.
  EXPECT_FALSE(budget_exhaustion_matches("cost", std::nullopt, "{"));
}

}  // namespace
}  // namespace qz::orchestration
