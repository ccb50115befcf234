/*
 * Checks how the backend settles an unfinished attempt from the evidence in the database, and how
 * a finished one is prepared for reopening. Tests store an attempt, add attestation, command,
 * review or merge rows, and let decide() render the derived status, message, event, usage and
 * output as one string. Agent, writer and gate steps follow different rules, and some combinations
 * are refused until other recovery has run. The reopen test changes its shared run between calls
 * to reach one refusal after another.
 */
#include "orchestration/terminal/backend_terminal_decision.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/writer.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/terminal/step_reopen.hpp"
#include "support/result_matchers.hpp"
#include "terminal_fixture.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Status = OrchestrationStepStatus;

class BackendTerminalDecisionTest : public testing::TerminalDatabase {
 protected:
  // "none", the refusal, or "<status>|<message>|<event>|<cost>/<in>/<out>|<output>".
  std::string decide(const OrchestrationStepAttempt& attempt, TerminalDecisionRequest request,
                     OrchestrationRunStatus run_status = OrchestrationRunStatus::kRunning) {
    // The status is changed on this copy alone, so a test can pose a running or recovering run
    // without updating the database.
    OrchestrationRun r = run();
    r.status = run_status;
    // Points into the plan held by r, so r has to stay alive until the decision is made.
    const json::Value* node = find_frozen_plan_node(r.plan, attempt.node_id).value();
    auto decision = derive_backend_terminal_decision(*connection_, r, attempt, *node, request);
    // Keeps three outcomes apart: an error, a valid answer that nothing can be decided yet, and a
    // decision.
    if (!decision) return decision.error().display();
    if (!decision->has_value()) return "none";
    const BackendTerminalDecision& d = **decision;
    // Shows an absent cost as unknown, so that it cannot be mistaken for a cost of 0.0.
    const std::string cost = d.usage.cost_usd ? json::to_string(json::Value(*d.usage.cost_usd)) : "unknown";
    return std::string(step_status_text(d.status)) + "|" + d.message + "|" + d.event_type + "|" + cost + "/" +
           std::to_string(d.usage.input_tokens) + "/" + std::to_string(d.usage.output_tokens) + "|" +
           (d.output ? json::to_string(*d.output) : "-");
  }
};

TEST_F(BackendTerminalDecisionTest, AgentAttempts) {
  // The requested status is a fallback. The pending attempt below takes it and becomes cancelled,
  // while attempt 4 becomes failed because its attestation says so.
  const TerminalDecisionRequest transition{Status::kCancelled, true, false};
  EXPECT_EQ(decide(attempt("reader", 1, "pending"), transition),
            "cancelled|Backend recovery terminalized an agent attempt before provider dispatch|"
            "step.backend_pre_dispatch_terminalized|0.0/0/0|-");
  EXPECT_EQ(decide(attempt("reader", 2, "ready"), {Status::kFailed, false, false}), "none");
  // A running session without an attestation may still be working, so nothing is decided for it.
  EXPECT_EQ(decide(attempt("reader", 3, "running", ", session_id", ", 'quiet'"), transition), "none");

  attempt("reader", 4, "running", ", session_id", ", 's4'");
  attest("reader", "s4", R"('failed', '{"log":1}', 'crashed', 0.5, 1, 3, 4)", 4);
  EXPECT_EQ(decide(read("reader", 4), transition), R"(failed|crashed|step.agent_terminal_attested|0.5/3/4|{"log":1})");

  // A cancelled attestation gives way to a failed gate; a failed attestation
  // keeps its own text but takes the gate's event.
  gate_step = "reader";
  attempt("reader", 5, "running", ", session_id", ", 's5'");
  attest("reader", "s5", "'cancelled', '{}', 'stopped', 0, 1, 0, 0", 5);
  // The command row takes its step from gate_step and gives just the attempt number, so it belongs
  // to the attested reader attempt.
  command(5, "h5", "b", "failed", "NULL", "'tests failed'", 1);
  EXPECT_EQ(decide(read("reader", 5), transition), "failed|tests failed|step.backend_command_failed|0.0/0/0|{}");
  attempt("reader", 6, "running", ", session_id", ", 's6'");
  attest("reader", "s6", "'failed', '{}', 'agent broke', 0, 1, 0, 0", 6);
  // The message must come from the agent and the event from the review, so the review's own error
  // text must not appear in the result.
  review(6, "v6", "review", "t", "failed", "NULL", "'Orchestration run was cancelled during review'", "NULL", 1);
  EXPECT_EQ(decide(read("reader", 6), transition), "failed|agent broke|step.backend_review_failed|0.0/0/0|{}");
}

TEST_F(BackendTerminalDecisionTest, StaleWriterInterruptedBeforeItsMerge) {
  gate_step = "writer";
  const TerminalDecisionRequest recovery{Status::kCancelled, true, true};
  attempt("writer", 1, "running", ", session_id", ", 'sw'");
  attest("writer", "sw", R"('succeeded', '{"done":true}', NULL, 1.0, 1, 10, 10)", 1);
  // The review adds its usage to the agent's: 1.0 + 0.5 gives 1.5, 10 + 1 gives 11 and 10 + 2
  // gives 12.
  review(1, "v1", "review", "t", "completed", R"('{"success":true,"costUsd":0.5,"inputTokens":1,"outputTokens":2}')",
         "NULL", "3", 1);
  const std::string decided = decide(read("writer", 1), recovery, OrchestrationRunStatus::kRecovering);
  // The result is failed although the request asks for cancelled. The message and summed usage are
  // compared in full, but the output just up to the first review's id.
  EXPECT_THAT(decided, ::testing::StartsWith(
                           "failed|Backend recovery interrupted writer writer attempt 1 after native completion but "
                           "before a durable merge intent was committed|step.backend_stale_writer_interrupted|"
                           "1.5/11/12|{\"agentOutput\":{\"done\":true},\"preMergeOutput\":{\"commandExecutions\":[],"
                           "\"reviewExecutions\":[{\"executionId\":\"v1\""));
  // The same request and rows are refused while the run is merely running; the recovering status
  // is the precondition.
  EXPECT_EQ(decide(read("writer", 1), recovery),
            "Database error: Invalid orchestration request: stale writer recovery for writer attempt 1 requires the "
            "durable recovering run fence");
  // Once a merge intent exists, the branch may already have been merged, so even a recovering run
  // may not fail the writer until the intent is settled.
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, created_at) VALUES ('k', 'r1', 'writer', 1, 'w', 'main', 'a', "
      "'b', 'intent', 1)");
  EXPECT_EQ(decide(read("writer", 1), recovery, OrchestrationRunStatus::kRecovering),
            "Database error: Invalid orchestration request: writer writer attempt 1 has an unreconciled merge intent; "
            "merge recovery must settle it before stale-attempt recovery");
}

TEST_F(BackendTerminalDecisionTest, GateAttempts) {
  const TerminalDecisionRequest recovery{Status::kFailed, true, true};
  attempt("check", 1, "running");
  // A known gate kind without command or review rows stays undecided, whereas the unknown kind
  // below is ended at once with the requested status.
  EXPECT_EQ(decide(read("check", 1), recovery), "none");
  EXPECT_EQ(decide(attempt("odd", 1, "running"), recovery),
            "failed|Backend terminalized non-model V2 mystery step odd before a successful proof was committed|"
            "step.backend_non_model_terminalized|0.0/0/0|-");
  // The error column is NULL, so the message has to be taken from stderr in the stored result.
  command(1, "h1", "b", "failed", R"('{"stderr":"boom"}')", "NULL", 1);
  // Both flags are off, yet the failed command is evidence enough for a decision.
  EXPECT_EQ(decide(read("check", 1), {Status::kFailed, false, false}),
            "failed|boom|step.backend_command_failed|0.0/0/0|{\"commandExecutions\":[{\"bindingKey\":\"b\","
            "\"requestHash\":\"h1\",\"status\":\"failed\",\"result\":{\"stderr\":\"boom\"},\"error\":null}],"
            "\"reviewExecutions\":[],\"approvals\":[]}");
  EXPECT_EQ(decide(attempt("bare", 1, "running"), recovery),
            "Database error: Invalid orchestration request: V2 node bare has no kind");
}

TEST_F(BackendTerminalDecisionTest, ReopenReconcilesTheAccountingFirst) {
  OrchestrationRun r = run();
  // Captures r by reference, so the later changes to its error message take effect in the
  // following calls.
  auto reopen = [&](const OrchestrationStepAttempt& a) { return prepare_step_reopen(*connection_, r, a, 777); };
  const std::string refused = "Database error: Invalid orchestration request: ";

  // The step failed while its agent session succeeded. The usage exists in the attestation but not
  // yet on the attempt, and this is the gap that reopening has to close first.
  attempt("reader", 1, "failed", ", session_id", ", 's1'");
  attest("reader", "s1", "'succeeded', '{\"x\":1}', NULL, 0.5, 1, 2, 3", 1);
  auto reopened = reopen(read("reader", 1));
  ASSERT_THAT(reopened, IsOk());
  EXPECT_EQ(reopened->error_message,
            "Run terminal fence retained a successful native terminal for accounting while step remained failed");
  EXPECT_EQ(reopened->cost_usd, 0.5);
  // The event keeps the status failed: reconciling copies usage of 0.5 and 2/3 and does not turn
  // the step into a success.
  EXPECT_EQ(text_of("SELECT event_type || ' ' || payload_json FROM orchestration_events"),
            "step.terminal_accounting_reconciled {\"attempt\":1,\"status\":\"failed\",\"sessionId\":\"s1\","
            "\"costUsd\":0.5,\"inputTokens\":2,\"outputTokens\":3,\"trigger\":\"step.native_terminal_handoff\"}");
  // Reads the attempt again so that it carries the reconciled usage; a second event would raise
  // the sequence above 1.
  ASSERT_THAT(reopen(read("reader", 1)), IsOk());  // already reconciled: nothing more written
  EXPECT_EQ(last_event_seq("r1"), 1);

  // This session has no attestation, so what it spent is unknown and a retry could lose that cost.
  attempt("reader", 2, "cancelled", ", session_id", ", 's2'");
  EXPECT_THAT(reopen(read("reader", 2)),
              HasError(refused + "V2 step reader terminal accounting is not settled; retry or reassignment is unsafe"));

  // The gate attempt has no session, so unsettled agent accounting does not stop it and the checks
  // on the run itself are reached.
  const auto gate = attempt("check", 1, "failed");
  // The leading spaces show that the message is recognised even when it does not start at the
  // first character.
  r.error_message = "  Provider usage attestation unavailable after dispatch: lost";
  EXPECT_THAT(reopen(gate),
              HasError(refused + "the run cannot be retried or reassigned because provider usage after dispatch was "
                                 "not attested"));
  // Clears the previous reason so that the next refusal can come from the budget event alone.
  r.error_message.reset();
  sql("INSERT INTO orchestration_events (run_id, seq, event_type, created_at) VALUES ('r1', 9, "
      "'run.budget_exhausted', 1)");
  EXPECT_THAT(reopen(gate),
              HasError(refused + "the run cannot be reopened after its frozen orchestration budget was exhausted"));
}

}  // namespace
}  // namespace qz::orchestration
