/*
 * Exercises the admission of a step attempt against its run's budget, and the reservation that is
 * written once on success. Budget, start time and plan come from the record that run() builds,
 * while spent usage, active reservations and the admission mark come from attempt rows, so rows
 * inserted earlier in a test count against later admissions. attempt() inserts a row and returns
 * the matching record, admit() runs the admission in a transaction, and reservation() reads back
 * what was kept. Two outcomes are told apart: a refusal when spent usage plus the new reservation
 * breaks a ceiling, and a temporary block when active reservations alone are in the way.
 */
#include "orchestration/budget/budget_admission.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "../records/records_fixture.hpp"
#include "core/json/parse.hpp"
#include "orchestration/budget/attempt_reservation.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "storage/transaction.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Largest durable count; the overflow cases place spent usage just below it.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Wrapper text in front of a refusal; the tests append the specific reason.
constexpr std::string_view kRefused = "Database error: Invalid orchestration request: ";

// Run r1 with two nodes. Input tokens are priced at one dollar each and
// output tokens are free, so a node's cost reservation is its input
// estimate in dollars.
class BudgetAdmission : public testing::RecordsDatabase {
 protected:
  BudgetAdmission() { seed_run("r1"); }

  // With the defaults, build reserves 6 dollars, 6 input tokens and 3 output tokens, and a
  // duration limit counts from 1000. A null start stands for a running run whose start was never
  // stored.
  OrchestrationRun run(std::string_view budget, std::optional<std::int64_t> started_at = 1000,
                       std::int64_t build_tokens = 6) {
    OrchestrationRun record;
    record.id = "r1";
    record.status = OrchestrationRunStatus::kRunning;
    record.started_at = started_at;
    record.budget = *json::parse(budget);
    // The markers are replaced as plain text, not by a printf call; both are two characters long,
    // which is the length the replacements below rely on.
    const std::string node =
        R"({"id":"%s","kind":"agent","executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":0},)"
        R"("estimate":{"inputTokens":%d,"outputTokens":3}})";
    auto with = [&](std::string_view id, std::int64_t tokens) {
      std::string text = node;
      text.replace(text.find("%s"), 2, id);
      text.replace(text.find("%d"), 2, std::to_string(tokens));
      return text;
    };
    record.plan =
        *json::parse("{\"schemaVersion\":2,\"nodes\":[" + with("build", build_tokens) + "," + with("other", 1) + "]}");
    return record;
  }

  // An attempt row; `columns`/`values` add usage or reservation columns.
  OrchestrationStepAttempt attempt(std::string_view node, int number, std::string_view status = "ready",
                                   std::string_view columns = "", std::string_view values = "") {
    // Gives ids such as build-1, the form that reservation() and the SQL updates in the tests use.
    const std::string id = std::string(node) + "-" + std::to_string(number);
    // The extra columns and values are pasted straight after the fixed ones, so both must begin
    // with a comma and keep the same order.
    sql("INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at" +
        std::string(columns) + ") VALUES ('" + id + "', 'r1', '" + std::string(node) + "', " + std::to_string(number) +
        ", '" + std::string(status) + "', 1, 1" + std::string(values) + ")");
    // The record carries identity only. Status, usage and reservations given above exist in the
    // row alone, so admission has to read them from there.
    OrchestrationStepAttempt record;
    record.id = id;
    record.run_id = "r1";
    record.node_id = std::string(node);
    record.attempt = number;
    return record;
  }

  // Admission inside a caller's immediate transaction, committed only on
  // success: anything that began or ended a transaction itself would fail.
  Result<void> admit(const OrchestrationRun& run, const OrchestrationStepAttempt& attempt, std::int64_t now = 1200) {
    // The default time of 1200 lies 200 ms after the default start. On refusal the rollback drops
    // whatever was written, so reservation() then shows the row as it was inserted.
    auto tx = storage::Transaction::begin(*connection_, storage::Transaction::Mode::kImmediate);
    EXPECT_TRUE(tx.has_value());
    auto admitted = admit_attempt_budget(*connection_, run, attempt, now);
    if (admitted) {
      EXPECT_TRUE(tx->commit().has_value());
    } else {
      tx->rollback();
    }
    return admitted;
  }

  // reserved_cost_usd, reserved_input_tokens, reserved_output_tokens, budget_admitted_at as text.
  std::string reservation(std::string_view id) {
    // SQLite writes a REAL as 0.0 and an integer as 0, hence texts like 0.0/0/0/1200. COALESCE is
    // needed because a single NULL would turn the whole concatenation into NULL.
    auto text = connection_->query_value<std::string>(
        "SELECT reserved_cost_usd || '/' || reserved_input_tokens || '/' || reserved_output_tokens || '/' || "
        "COALESCE(budget_admitted_at, 'unadmitted') FROM orchestration_step_attempts WHERE id = ?1",
        id);
    EXPECT_TRUE(text.has_value() && text->has_value());
    return text.has_value() ? text->value_or("") : "";
  }
};

TEST_F(BudgetAdmission, ReservationIsWrittenOnceEvenWithoutCeilings) {
  const auto build = attempt("build", 1);
  ASSERT_THAT(admit(run("{}"), build), IsOk());
  EXPECT_EQ(reservation("build-1"), "0.0/0/0/1200");  // nothing limited, nothing held

  // The mark is the fence: a second admission neither checks nor writes,
  // although this budget would now refuse the attempt on every count.
  const auto strict = run(R"({"maxDurationMs":1,"maxCostUsd":0,"maxInputTokens":0,"maxOutputTokens":0})");
  // The deadline would be 1000 + 1 = 1001, far behind 99999, and the stored mark still stays at
  // 1200.
  EXPECT_THAT(admit(strict, build, 99999), IsOk());
  EXPECT_EQ(reservation("build-1"), "0.0/0/0/1200");
}

// A node without an executor holds nothing even under every ceiling; a
// priced node's rates are required input rate first.
TEST_F(BudgetAdmission, NodeReservationUnderACostCeiling) {
  // The node is passed in directly, so it need not occur in the record's plan.
  const OrchestrationRun record = run("{}");
  const BudgetCeilingFlags all{true, true, true};
  struct Case {
    std::string_view node;
    std::string_view expected;  // "cost/input/output", or the refusal
  };
  // An absent or null executor means no reservation, even with an estimate present, whereas an
  // empty executor object counts as one and must have its rates. The last case adds 4 input tokens
  // at 1 dollar and 2 output tokens at 0.50, which makes 5.
  const Case cases[] = {
      {R"({"id":"g","kind":"command_gate"})", "0/0/0"},
      {R"({"id":"g","kind":"command_gate","executor":null,"estimate":{"inputTokens":4}})", "0/0/0"},
      {R"({"id":"a","executor":{},"estimate":{"inputTokens":4,"outputTokens":2}})",
       "V2 cost budget cannot admit node a without a frozen input rate"},
      {R"({"id":"a","executor":{"inputUsdPerMillionTokens":3},"estimate":{"inputTokens":4,"outputTokens":2}})",
       "V2 cost budget cannot admit node a without a frozen output rate"},
      {R"({"id":"a","executor":{"inputUsdPerMillionTokens":1000000,"outputUsdPerMillionTokens":500000},)"
       R"("estimate":{"inputTokens":4,"outputTokens":2}})",
       "5/4/2"},
  };
  for (const Case& c : cases) {
    auto reserved = reserve_attempt_projection(*connection_, record, *json::parse(c.node), all);
    const std::string seen =
        reserved ? fmt::format("{}/{}/{}", reserved->cost_usd, reserved->input_tokens, reserved->output_tokens)
                 : reserved.error().display();
    // The prefix is added only when the call failed, so an unexpected success compares its numbers
    // with the bare refusal text and fails the test.
    EXPECT_EQ(seen, reserved ? std::string(c.expected) : std::string(kRefused) + std::string(c.expected)) << c.node;
  }
}

TEST_F(BudgetAdmission, DurationDeadline) {
  // One attempt serves the whole test. That works because a refusal leaves no mark; once marked,
  // later calls would pass without looking at the budget.
  const auto build = attempt("build", 1);
  const std::string elapsed =
      std::string(kRefused) + "V2 duration budget cannot admit node build because its backend deadline has elapsed";
  EXPECT_THAT(admit(run(R"({"maxDurationMs":500})", std::nullopt), build),
              HasError(std::string(kRefused) + "V2 running run has no durable duration-budget start time"));
  // The deadline is 1000 + 500 = 1500 and is itself too late; the last call of the test is
  // admitted at 1499.
  EXPECT_THAT(admit(run(R"({"maxDurationMs":500})"), build, 1500), HasError(elapsed));
  // A start of 1 plus the largest 64-bit value is one more than the type can hold, so the sum must
  // be refused and not wrap around.
  EXPECT_THAT(admit(run(R"({"maxDurationMs":9223372036854775807})", 1), build),
              HasError(std::string(kRefused) + "V2 duration budget deadline exceeds the durable timestamp range"));
  // A fraction, a negative number, a text and the largest value plus one share one refusal.
  for (std::string_view bad : {R"({"maxDurationMs":2.5})", R"({"maxDurationMs":-1})", R"({"maxDurationMs":"9"})",
                               R"({"maxDurationMs":9223372036854775808})"}) {
    EXPECT_THAT(admit(run(bad), build),
                HasError(std::string(kRefused) + "V2 budget.maxDurationMs exceeds the durable integer range"))
        << bad;
  }
  // Proves that none of the refusals set the mark, so the admission below is really checked.
  EXPECT_EQ(reservation("build-1"), "0.0/0/0/unadmitted");
  EXPECT_THAT(admit(run(R"({"maxDurationMs":500})"), build, 1499), IsOk());
}

TEST_F(BudgetAdmission, CostEqualToTheCeilingIsAdmittedAndMoreIsRefused) {
  // Spent 4.5 plus the 6 reserved for build is 10.5, over the ceiling of 10; with 4 spent the sum
  // is exactly 10 and passes.
  attempt("other", 1, "succeeded", ", cost_usd", ", 4.5");
  EXPECT_THAT(admit(run(R"({"maxCostUsd":10})"), attempt("build", 1)),
              HasError(std::string(kRefused) +
                       "V2 cost budget cannot admit node build: durable usage plus its frozen reservation 10.5 "
                       "exceeds 10"));
  sql("UPDATE orchestration_step_attempts SET cost_usd = 4 WHERE id = 'other-1'");
  EXPECT_THAT(admit(run(R"({"maxCostUsd":10})"), attempt("build", 2)), IsOk());
  // The negative ceiling is refused as a value and not reported as exceeded.
  EXPECT_THAT(admit(run(R"({"maxCostUsd":-1})"), attempt("build", 3)),
              HasError(std::string(kRefused) + "V2 budget.maxCostUsd is invalid"));
}

// Spent 4 plus 5 for build is 9 and fits under 10, but the running attempt holds 2 more, which
// makes 11. Since that hold can go away, the result is a temporary block and not a refusal.
TEST_F(BudgetAdmission, ActiveReservationsHoldBackWhatFitsAlone) {
  attempt("other", 1, "succeeded", ", cost_usd", ", 4");
  attempt("other", 2, "running", ", reserved_cost_usd, budget_admitted_at", ", 2, 1100");
  const auto build = attempt("build", 1);
  const auto five = run(R"({"maxCostUsd":10})", 1000, 5);

  auto held = admit(five, build);
  ASSERT_FALSE(held.has_value());
  // The error's type, not its text, tells a caller that trying again later can succeed.
  const auto* blocked = std::get_if<app_error::OrchestrationBudgetBackpressure>(&held.error().value());
  ASSERT_NE(blocked, nullptr) << held.error().display();
  EXPECT_EQ(blocked->budget_kind, "cost");
  EXPECT_EQ(held.error().display(),
            "Orchestration budget admission for r1/build attempt 1 is temporarily blocked by active cost reservations");
  EXPECT_EQ(reservation("build-1"), "0.0/0/0/unadmitted");

  // Once the other attempt finishes, its spent cost counts, not its reservation.
  sql("UPDATE orchestration_step_attempts SET status = 'succeeded', cost_usd = 0.5 WHERE id = 'other-2'");
  // Now 4 + 0.5 + 5 = 9.5 fits; counting the old reservation of 2 as well would give 11.5 and
  // block again.
  EXPECT_THAT(admit(five, build), IsOk());
  EXPECT_EQ(reservation("build-1"), "5.0/0/0/1200");  // only the cost is limited
}

TEST_F(BudgetAdmission, UnknownCostRefusesOnlyRunsWithACostCeiling) {
  attempt("other", 1, "failed", ", cost_usd_known", ", 0");
  attempt("other", 2, "skipped", ", cost_usd_known", ", 0");  // skipped attempts never spent
  // The ceiling of 100 is far from reached; one failed attempt of unknown cost is enough, because
  // the spent sum can no longer be trusted.
  EXPECT_THAT(admit(run(R"({"maxCostUsd":100})"), attempt("build", 1)),
              HasError(std::string(kRefused) +
                       "V2 cost budget cannot admit node build because durable actual cost is unknown"));
  // The same rows do not matter when only input tokens are limited: 0 spent plus 6 stays under
  // 100.
  EXPECT_THAT(admit(run(R"({"maxInputTokens":100})"), attempt("build", 2)), IsOk());
}

TEST_F(BudgetAdmission, TokenCeilingsAndOverflow) {
  struct Case {
    std::string_view budget;
    std::int64_t spent_input;
    std::int64_t reserved_input;  // by another running attempt
    std::string_view expected;    // empty: admitted
  };
  const std::string max = std::to_string(kMax);
  const std::string max_budget = R"({"maxInputTokens":)" + max + "}";
  // Build adds 6 input tokens: 994 reaches exactly 1000 and passes, 995 makes 1001 and is refused.
  // 990 gives 996 and fits alone, but the 5 held by the running attempt make 1001, a temporary
  // block. In the overflow cases kMax - 5 + 6 passes the maximum by one, while kMax - 6 + 6 just
  // fits until the 1 held elsewhere is added; that is refused as an overflow, not a block.
  const Case cases[] = {
      {R"({"maxInputTokens":1000})", 994, 0, ""},
      {R"({"maxInputTokens":1000})", 995, 0,
       "V2 input-token budget cannot admit node build: durable usage plus its frozen reservation 1001 exceeds 1000"},
      {R"({"maxInputTokens":1000})", 990, 5, "input_tokens"},
      {max_budget, kMax - 5, 0, "V2 input-token budget projection overflowed"},
      {max_budget, kMax - 6, 1, "V2 input-token budget projection overflowed"},
      {R"({"maxOutputTokens":2})", 0, 0,
       "V2 output-token budget cannot admit node build: durable usage plus its frozen reservation 3 exceeds 2"},
      {R"({"maxOutputTokens":2.5})", 0, 0, "V2 budget.maxOutputTokens exceeds the durable integer range"},
  };
  int number = 0;
  for (const Case& c : cases) {
    ++number;
    // Clears the previous case's rows, which would otherwise add to the sums and clash with the
    // reused ids.
    sql("DELETE FROM orchestration_step_attempts");
    attempt("other", 1, "succeeded", ", input_tokens", ", " + std::to_string(c.spent_input));
    // This row has no admission mark, yet its reservation counts because the attempt is running.
    attempt("other", 2, "running", ", reserved_input_tokens", ", " + std::to_string(c.reserved_input));
    auto admitted = admit(run(c.budget), attempt("build", number));
    if (c.expected.empty()) {
      EXPECT_THAT(admitted, IsOk()) << c.budget << " " << c.spent_input;
    } else if (c.expected == "input_tokens") {
      // The bare kind name in the table stands for a temporary block, which is checked by its type
      // and kind instead of a refusal text.
      ASSERT_FALSE(admitted.has_value());
      const auto* blocked = std::get_if<app_error::OrchestrationBudgetBackpressure>(&admitted.error().value());
      ASSERT_NE(blocked, nullptr) << admitted.error().display();
      EXPECT_EQ(blocked->budget_kind, "input_tokens");
    } else {
      EXPECT_THAT(admitted, HasError(std::string(kRefused) + std::string(c.expected))) << c.budget;
    }
  }
}

TEST_F(BudgetAdmission, StorageFailuresAreWordedByStep) {
  // This record is filled by hand and has no row behind it, so reading its admission mark fails
  // even though the budget sets no ceiling.
  OrchestrationStepAttempt missing;
  missing.id = "nope";
  missing.run_id = "r1";
  missing.node_id = "build";
  missing.attempt = 1;
  EXPECT_THAT(admit(run("{}"), missing),
              HasError("Database error: Read V2 attempt budget admission failed: Query returned no rows"));

  // A REAL where a token count belongs is refused, never truncated.
  sql("PRAGMA ignore_check_constraints = ON");
  // SQLite converts a real to an integer only when nothing is lost, so 1.5 stays a REAL and
  // reaches the sum as one.
  attempt("other", 1, "running", ", reserved_input_tokens", ", 1.5");
  auto aggregated = admit(run(R"({"maxInputTokens":100})"), attempt("build", 1));
  ASSERT_FALSE(aggregated.has_value());
  EXPECT_THAT(aggregated.error().display(), ::testing::StartsWith("Database error: Aggregate V2 budget admission "
                                                                  "failed: Invalid column type Real at index: 5"));

  // Another admission that set the mark after the read: the update changes
  // no row and the transaction keeps nothing.
  sql("DELETE FROM orchestration_step_attempts");
  // RAISE(IGNORE) in a BEFORE trigger skips the row without an error, so the update succeeds but
  // changes nothing, just as when another admission has already set the mark. Inserts do not fire
  // it, so the attempt below can still be stored.
  sql("CREATE TRIGGER lose_fence BEFORE UPDATE OF budget_admitted_at ON orchestration_step_attempts "
      "BEGIN SELECT RAISE(IGNORE); END");
  const auto build = attempt("build", 2);
  EXPECT_THAT(admit(run("{}"), build),
              HasError("Database error: Reserve V2 attempt budget failed: attempt lost its exact admission fence"));
  EXPECT_EQ(reservation("build-2"), "0.0/0/0/unadmitted");
}

}  // namespace
}  // namespace qz::orchestration
