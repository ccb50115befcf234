/*
 * Tests the durable record of how an agent session ended, which is written once per attempt and
 * read back for the session bound to it. Recording answers true for a new or identical terminal,
 * false where the attempt is no agent task of a version 2 plan, and an error for a conflicting or
 * malformed one. Reading validates the stored row again before returning it.
 */
#include "orchestration/store/agent_terminal_attestation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/parse.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;

// Agent task a of schema-version-2 run r, attempt 1 bound to session s1.
class AgentAttestations : public testing::StoreDatabase {
 protected:
  AgentAttestations() {
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"},{"id":"g","kind":"command_gate"}]})");
    seed_attempt("r", "a", 1, "running", ", session_id", ", 's1'");
    // Properly bound to its own session s2, so that node g is turned down for its kind and not for
    // its binding.
    seed_attempt("r", "g", 1, "running", ", session_id", ", 's2'");
  }
  Result<bool> record(const AgentTerminal& t, std::string step = "a", std::string session = "s1") {
    return record_agent_terminal_attestation(*database_, {"r", std::move(step), 1, std::move(session)}, t, clock_);
  }
  static AgentTerminal success(std::string_view output) {
    return {AgentTerminalOutcome::kSucceeded, *json::parse(output), std::nullopt, std::nullopt, 3, 4};
  }
};

TEST_F(AgentAttestations, OneImmutableTerminalPerAttempt) {
  EXPECT_THAT(record(success(R"({"a":1,"b":2})")), HasValue(true));
  EXPECT_THAT(record(success(R"({"b":2,"a":1})")), HasValue(true));  // same output, keys reordered
  // The second call returned true without adding a row. An absent cost is stored as 0.0 with the
  // known flag at 0.
  EXPECT_EQ(text("SELECT COUNT(*) || '/' || cost_usd || '/' || cost_usd_known FROM "
                 "orchestration_agent_terminal_attestations"),
            "1/0.0/0");
  const std::string immutable = std::string(kRefused) + "agent terminal attestation for step a attempt 1 is immutable";
  auto costed = success(R"({"a":1,"b":2})");
  // A known cost of zero is not an unknown cost, although both hold the number 0.0, so this
  // terminal conflicts with the stored one.
  costed.cost_usd = 0.0;
  EXPECT_THAT(record(costed), HasError(immutable));
  auto failed = success(R"({"a":1,"b":2})");
  failed.outcome = AgentTerminalOutcome::kFailed;
  // A failed terminal needs an error text; without one it would be refused for that and not reach
  // the comparison.
  failed.error = "boom";
  EXPECT_THAT(record(failed), HasError(immutable));
  EXPECT_THAT(
      record(success("{}"), "a", "s9"),
      HasError(std::string(kRefused) + "session s9 does not match the durable writer binding for step a attempt 1"));
  EXPECT_THAT(record(success("{}"), "g", "s2"), HasValue(false));  // not an agent task
  // The same step and session were accepted before, so the plan's version makes the difference
  // here.
  sql("UPDATE orchestration_runs SET plan_json = '{\"schemaVersion\":1}'");
  EXPECT_THAT(record(success("{}"), "a", "s1"), HasValue(false));
}

TEST_F(AgentAttestations, ReadBackOnlyForThePublishingSessionAndStrictlyValidated) {
  ASSERT_THAT(record(success(R"({"a":1})")), HasValue(true));
  auto mine = read_agent_terminal_attestation(*database_, {"r", "a", 1, "s1"});
  ASSERT_THAT(mine, ::qz::testing::IsOk());
  ASSERT_TRUE(mine->has_value());
  EXPECT_EQ((*mine)->input_tokens, 3);
  EXPECT_FALSE((*mine)->cost_known);
  // Another session gets an empty result and no error.
  auto other = read_agent_terminal_attestation(*database_, {"r", "a", 1, "s9"});
  ASSERT_THAT(other, ::qz::testing::IsOk());
  EXPECT_FALSE(other->has_value());
  sql("PRAGMA ignore_check_constraints = ON; UPDATE orchestration_agent_terminal_attestations SET outcome = "
      "'Succeeded'");
  EXPECT_THAT(read_agent_terminal_attestation(*database_, {"r", "a", 1, "s1"}),
              HasError("Database error: Decode agent terminal attestation failed: stored outcome is invalid"));
}

TEST_F(AgentAttestations, TerminalsAreCheckedBeforeTheLock) {
  // The refusals below must still come out after this call, which holds as long as the terminal is
  // checked before the lock is taken.
  poison();
  const std::string usage = std::string(kRefused) + "agent terminal usage must be finite and non-negative";
  for (double cost : {std::nan(""), std::numeric_limits<double>::infinity(), -0.5}) {
    auto t = success("{}");
    t.cost_usd = cost;
    EXPECT_THAT(record(t), HasError(usage));
  }
  auto with_error = success("{}");
  // For a success the mere presence of an error counts, even an empty one.
  with_error.error = "";
  EXPECT_THAT(record(with_error),
              HasError(std::string(kRefused) + "a successful agent terminal cannot carry an error"));
  auto cancelled = success("{}");
  cancelled.outcome = AgentTerminalOutcome::kCancelled;
  // Here the content counts: blank text is treated as a missing error.
  cancelled.error = "  ";
  EXPECT_THAT(record(cancelled),
              HasError(std::string(kRefused) + "a failed or cancelled agent terminal requires an error"));
}

}  // namespace
}  // namespace qz::orchestration
