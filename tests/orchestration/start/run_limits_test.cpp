/*
 * Checks three guards on a run: the budget ceiling, the retry limit, and the restoring of a blank
 * project key. The first two work on runs built in memory from JSON text, while the last reads and
 * updates a database row. Refusals are compared as complete messages, so the wording and the order
 * in which conditions are tested are both part of what is fixed here.
 */
#include "orchestration/start/run_limits.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/parse.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/records_fixture.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace run_limits_test {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// Adds the prefix shared by these refusals, so the tests spell out only the part that differs.
std::string refused(std::string_view message) {
  return "Database error: Invalid orchestration request: " + std::string(message);
}

// The budget is passed apart from the plan because a run holds it twice, once inside the plan and
// once on its own, and tests need the two to disagree. Both texts must be valid JSON, as the parse
// results are unwrapped unchecked.
OrchestrationRun run_with(std::string_view plan, std::string_view budget) {
  OrchestrationRun run;
  run.id = "run-1";
  run.plan = json::parse(plan).value();
  run.budget = json::parse(budget).value();
  return run;
}

TEST(RunLimits, BudgetCeilingNeedsBothCopiesJsonEqual) {
  const auto ceiling = [](std::string_view plan, std::string_view budget, std::string_view key) {
    return run_budget_limit(run_with(plan, budget), key);
  };
  const std::string differs = refused("frozen V2 plan budget differs from the durable run budget");
  // 5.0 and 5 are equal as numbers but not as JSON values here, so the copies count as different.
  EXPECT_THAT(ceiling(R"({"budget":{"maxCostUsd":5.0}})", R"({"maxCostUsd":5})", "maxCostUsd"), HasError(differs));
  // A plan without a budget does not match an empty budget object.
  EXPECT_THAT(ceiling(R"({})", R"({})", "maxCostUsd"), HasError(differs));
  EXPECT_THAT(ceiling(R"({"budget":{"maxCostUsd":5}})", R"({"maxCostUsd":5})", "maxInputTokens"),
              HasError(refused("V2 run has no valid budget.maxInputTokens limit")));
  // The same text goes into both copies, so the comparison passes and the refusal must come from
  // the value itself.
  for (const char* bad : {R"(-1)", R"("5")", R"(null)"}) {
    const std::string budget = std::string(R"({"maxCostUsd":)") + bad + "}";
    EXPECT_THAT(ceiling(R"({"budget":)" + budget + "}", budget, "maxCostUsd"),
                HasError(refused("V2 run has no valid budget.maxCostUsd limit")));
  }
  EXPECT_THAT(ceiling(R"({"budget":{"maxCostUsd":5}})", R"({"maxCostUsd":5})", "maxCostUsd"), HasValue(5.0));
  EXPECT_THAT(ceiling(R"({"budget":{"maxCostUsd":0}})", R"({"maxCostUsd":0})", "maxCostUsd"), HasValue(0.0));
  // Negative zero is not below zero, so it is accepted with its sign kept. Since -0.0 == 0.0 is
  // true, signbit is needed to see the sign.
  const auto minus_zero = ceiling(R"({"budget":{"maxCostUsd":-0.0}})", R"({"maxCostUsd":-0.0})", "maxCostUsd");
  ASSERT_THAT(minus_zero, IsOk());
  EXPECT_TRUE(*minus_zero == 0.0 && std::signbit(*minus_zero));
}

TEST(RunLimits, RetryLimitIsTheSmallestPersistedOne) {
  // The attempt given is the current one; the limit is applied to the next, attempt + 1.
  const auto check = [](std::string_view plan, std::string_view budget, std::int64_t attempt) {
    OrchestrationStepAttempt step;
    step.node_id = "build";
    step.attempt = attempt;
    return check_retry_limit(run_with(plan, budget), step);
  };
  // The node allows 3 attempts and the plan budget 2, so 2 applies. From attempt 1 the next is 2
  // and passes; from attempt 2 the next is 3 and is refused.
  const std::string limited = R"({"nodes":[{"id":"other"},{"id":"build","retry":{"maxAttempts":3}}],
                                  "budget":{"maxNodeAttempts":2}})";
  EXPECT_THAT(check(limited, "{}", 1), IsOk());
  EXPECT_THAT(check(limited, "{}", 2),
              HasError(refused("step build cannot create attempt 3; persisted retry limit is 2")));
  // The run's own budget lowers the limit to 1. Unlike the budget ceiling, this check accepts a
  // run budget that differs from the plan's.
  EXPECT_THAT(check(limited, R"({"maxNodeAttempts":1})", 1),
              HasError(refused("step build cannot create attempt 2; persisted retry limit is 1")));
  // With no limit stored anywhere even attempt 900 may be followed by another, and a budget that
  // is an array counts as setting none.
  EXPECT_THAT(check(R"({"nodes":[{"id":"build"}],"budget":[]})", "{}", 900), IsOk());
  // There is no next number after INT64_MAX, and this is reported ahead of the limit of 2 that
  // would also refuse it.
  EXPECT_THAT(check(limited, "{}", INT64_MAX), HasError(refused("step build attempt overflow")));

  struct Case {
    const char* plan;
    const char* budget;
    const char* error;
  };
  // Node ids are matched exactly, so the leading space in " build" makes the step absent. A limit
  // that is present but null is refused, not treated as unset, and 2.0 is not an integer.
  // 9223372036854775808 is one more than INT64_MAX. The messages name which of the three places
  // held the bad limit.
  const Case refusals[] = {
      {R"({"nodes":{}})", "{}", "plan.nodes must be an array"},
      {R"({"nodes":[{"id":" build"}]})", "{}", "step build is absent from persisted plan"},
      {R"({"nodes":[{"id":"build","retry":{"maxAttempts":null}}]})", "{}",
       "persisted plan.nodes[build].retry.maxAttempts must be a positive integer before retrying"},
      {R"({"nodes":[{"id":"build"}],"budget":{"maxNodeAttempts":2.0}})", "{}",
       "persisted plan.budget.maxNodeAttempts must be a positive integer before retrying"},
      {R"({"nodes":[{"id":"build"}]})", R"({"maxNodeAttempts":0})",
       "persisted run.budget.maxNodeAttempts must be a positive integer before retrying"},
      {R"({"nodes":[{"id":"build"}]})", R"({"maxNodeAttempts":9223372036854775808})",
       "persisted run.budget.maxNodeAttempts must be a positive integer before retrying"},
  };
  for (const Case& c : refusals) EXPECT_THAT(check(c.plan, c.budget, 1), HasError(refused(c.error))) << c.plan;
}

class RunProjectKey : public testing::RecordsDatabase {
 protected:
  // Reads the column directly to show what was really stored. NULL and a failed query both return
  // nullopt, but the failed query also fails the test.
  std::optional<std::string> stored_key() {
    auto key = on([](storage::Connection& c) {
      return c.query_value<std::string>("SELECT project_key FROM orchestration_runs WHERE id = 'r1'");
    });
    EXPECT_TRUE(key.has_value());
    return key.value_or(std::nullopt);
  }
  // The canonical path is passed as a Result, so a failed lookup can be handed over and matters
  // only if the key has to be replaced. The run carries just its id, so the current key must come
  // from the database.
  Result<std::string> restore(const Result<std::string>& canonical) {
    OrchestrationRun run;
    run.id = "r1";
    return on([&](storage::Connection& c) { return restore_run_project_key(c, run, canonical); });
  }
};

TEST_F(RunProjectKey, RestoresOnlyABlankKey) {
  seed_run("r1", "succeeded");  // an unfinished run always keeps a key
  const Result<std::string> unresolved = fail(invalid_orchestration_request("projectPath must resolve to a directory"));
  sql("UPDATE orchestration_runs SET project_key = ' /p/r1 ' WHERE id = 'r1'");
  // A key with any text in it is returned as stored, outer spaces included, and the failed path
  // lookup is ignored.
  EXPECT_THAT(restore(unresolved), HasValue(std::string(" /p/r1 ")));

  // Spaces alone count as blank, so now the lookup error comes through, and the row must keep its
  // old value.
  sql("UPDATE orchestration_runs SET project_key = '  ' WHERE id = 'r1'");
  EXPECT_THAT(restore(unresolved), HasError(refused("projectPath must resolve to a directory")));
  EXPECT_EQ(stored_key(), "  ");
  EXPECT_THAT(restore(std::string("/canonical/r1")), HasValue(std::string("/canonical/r1")));
  EXPECT_EQ(stored_key(), "/canonical/r1");

  // NULL is treated as blank too, and the new key is both returned and stored.
  sql("UPDATE orchestration_runs SET project_key = NULL WHERE id = 'r1'");
  EXPECT_THAT(restore(std::string("/canonical/again")), HasValue(std::string("/canonical/again")));
  EXPECT_EQ(stored_key(), "/canonical/again");

  // With the row gone, a good path is not enough: the missing run is an error.
  sql("DELETE FROM orchestration_runs");
  EXPECT_THAT(restore(std::string("/x")), HasError(refused("run r1 does not exist")));
}

}  // namespace run_limits_test
}  // namespace qz::orchestration
