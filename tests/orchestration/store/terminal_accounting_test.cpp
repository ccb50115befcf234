/*
 * Checks that usage from a durable attestation is copied into a step attempt that has already
 * ended. The first pass fills in output, cost and tokens and logs one event, the second finds
 * nothing left to do, and a run whose plan is not V2 is refused.
 */
#include "orchestration/store/terminal_accounting.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

class TerminalAccounting : public testing::StoreDatabase {
 protected:
  TerminalAccounting() {
    seed_run("r", "recovering",
             R"({"schemaVersion":2,"nodes":[{"id":"a","kind":"agent_task"},{"id":"g","kind":"command_gate"}]})");
    seed_attempt("r", "a", 1, "cancelled", ", session_id, error_message", ", 's1', 'Cost budget exhausted'");
    seed_attempt("r", "g", 1, "failed");
    // The attested outcome is succeeded while the attempt is cancelled, so copying the outcome
    // along with the usage would show up in the status.
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r', 'a', 1, 's1', "
        "'succeeded', '{\"done\":1}', 0.25, 1, 100, 20, 1)");
  }
};

TEST_F(TerminalAccounting, AttestedTerminalIsCopiedOnceWithoutChangingTheStatus) {
  auto first = reconcile_v2_terminal_accounting(*database_, "r", clock_);
  ASSERT_THAT(first, IsOk());
  // Gate g has ended too, but it has no attestation and so yields no event.
  ASSERT_EQ(first->events.size(), 1U);
  EXPECT_EQ(json::to_string(first->events[0].payload),
            R"({"attempt":1,"status":"cancelled","sessionId":"s1","costUsd":0.25,"inputTokens":100,)"
            R"("outputTokens":20,"trigger":"step.native_terminal_handoff"})");
  // The earlier error message survives next to the newly copied output and usage.
  EXPECT_EQ(text("SELECT status || '|' || output_json || '|' || error_message || '|' || cost_usd || '|' || "
                 "input_tokens FROM orchestration_step_attempts WHERE node_id = 'a'"),
            R"(cancelled|{"done":1}|Cost budget exhausted|0.25|100)");
  auto second = reconcile_v2_terminal_accounting(*database_, "r", clock_);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->events.empty());
  EXPECT_EQ(text("SELECT last_event_seq FROM orchestration_runs"), "1");
  // An empty plan lacks schemaVersion 2 and is therefore treated as legacy.
  sql("UPDATE orchestration_runs SET plan_json = '{}'");
  EXPECT_THAT(reconcile_v2_terminal_accounting(*database_, "r", clock_),
              HasError(std::string(kRefused) + "V2 terminal accounting reconciliation cannot target a legacy run"));
}

}  // namespace
}  // namespace qz::orchestration
