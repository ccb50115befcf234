/*
 * Tests how the command, review and approval rows of one gate attempt are folded into a single
 * proof: the evidence lists, the summed usage and at most one failure. The fixture opens an
 * attempt, a case stores rows for it through the helpers of TerminalDatabase, and the derivation
 * then reads them back by run, step and attempt number. Because each case has its own number, rows
 * of earlier cases cannot leak into it. Some checks after a table derive an attempt again by its
 * number, so they depend on the order of the cases.
 */
#include "orchestration/terminal/gate_terminal_proof.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/json/writer.hpp"
#include "support/result_matchers.hpp"
#include "terminal_fixture.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Status = OrchestrationStepStatus;

// Gate rows of attempts of the command gate "check"; each case of a table
// gets an attempt of its own.
class GateTerminalProofTest : public testing::TerminalDatabase {
 public:  // the case tables' row builders call these
  // Numbers start at 1 in each test, since GoogleTest builds a new fixture object for each. The
  // nth case of a table that runs first in its test is therefore attempt n.
  int next_attempt() {
    ++attempts_;
    attempt("check", attempts_, "running");
    return attempts_;
  }
  // The step name has to equal the fixture's gate_step, under which the row helpers file
  // everything. With different names the derivation would find no evidence.
  Result<GateTerminalProof> derive(int number) {
    return derive_gate_terminal_proof(*connection_, {"r1", "check", number});
  }
  // "none" or "<status>|<diagnostic>|<event type>".
  std::string failure_of(int number) {
    // A derivation error gets a prefix of its own, so an unexpected one shows up as a readable
    // mismatch in the table.
    auto proof = derive(number);
    if (!proof) return "error: " + proof.error().display();
    if (!proof->failure) return "none";
    return std::string(step_status_text(proof->failure->status)) + "|" + proof->failure->diagnostic + "|" +
           std::string(proof->failure->event_type);
  }

  int attempts_ = 0;
};

TEST_F(GateTerminalProofTest, CommandEvidence) {
  struct Case {
    std::string_view name;
    std::function<void(GateTerminalProofTest&, int)> rows;
    std::string_view failure;
  };
  // The single quotes are part of the text, because the helpers splice results and errors into the
  // SQL unchanged. That also lets a case pass a bare NULL.
  const std::string ok = R"('{"success":true}')";
  // Status and diagnostic are chosen separately. In h4 the cancelled flag sets the status while
  // the text still reports the timeout. In h7 the word "cancelled" in the error changes nothing,
  // unlike in the review table below, where wording alone is enough.
  const Case cases[] = {
      {"a later pass covers an earlier failure of the same binding",
       [&](auto& t, int n) {
         t.command(n, "h1", "b", "failed", "NULL", "'exit 1'", 1);
         t.command(n, "h2", "b", "completed", ok, "NULL", 2);
       },
       "none"},
      {"timed out although successful",
       [](auto& t, int n) { t.command(n, "h3", "b", "completed", R"('{"success":true,"timedOut":true}')", "NULL", 1); },
       "failed|Backend command gate b timed out|step.backend_command_failed"},
      {"timed out and cancelled",
       [](auto& t, int n) { t.command(n, "h4", "b", "failed", R"('{"timedOut":true,"cancelled":true}')", "NULL", 1); },
       "cancelled|Backend command gate b timed out|step.backend_command_failed"},
      {"blank error gives way to the trimmed stderr",
       [](auto& t, int n) { t.command(n, "h5", "b", "failed", R"('{"stderr":"  boom \n"}')", "'  '", 1); },
       "failed|boom|step.backend_command_failed"},
      {"success as a string is no pass",
       [](auto& t, int n) { t.command(n, "h6", "b", "completed", R"('{"success":"true"}')", "NULL", 1); },
       "failed|Backend command gate b did not produce a passing verdict|step.backend_command_failed"},
      {"only the result's flag makes a cancellation",
       [](auto& t, int n) { t.command(n, "h7", "b", "failed", "NULL", "'cancelled by the user'", 1); },
       "failed|cancelled by the user|step.backend_command_failed"},
      {"the earlier of two failures",
       [](auto& t, int n) {
         // Stored first and with the lower binding name, yet it must lose. Creation time 1 comes
         // before 2, so "first" is reported whatever the order of insertion or binding.
         t.command(n, "h9", "c", "failed", "NULL", "'second'", 2);
         t.command(n, "h8", "d", "failed", "NULL", "'first'", 1);
       },
       "failed|first|step.backend_command_failed"},
  };
  for (const Case& c : cases) {
    const int number = next_attempt();
    c.rows(*this, number);
    EXPECT_EQ(failure_of(number), c.failure) << c.name;
  }
  // Attempt 1 is the first case of the table, the failure covered by a later pass.
  auto proof = derive(1);
  ASSERT_THAT(proof, IsOk());
  // Being covered removes the failure, not the evidence: both executions stay listed, oldest
  // first. Results appear as parsed JSON, and absent values as null.
  EXPECT_EQ(json::to_string(json::Value(proof->command_executions)),
            R"([{"bindingKey":"b","requestHash":"h1","status":"failed","result":null,"error":"exit 1"},)"
            R"({"bindingKey":"b","requestHash":"h2","status":"completed","result":{"success":true},"error":null}])");
  EXPECT_TRUE(proof->review_executions.empty());
  // The command helper does store an approval for each execution, but without step or attempt, so
  // none of them belongs to this attempt.
  EXPECT_TRUE(proof->approvals.empty());
}

TEST_F(GateTerminalProofTest, ReviewEvidenceAndUsage) {
  struct Case {
    std::string_view name;
    std::function<void(GateTerminalProofTest&, int)> rows;
    std::string_view failure;
  };
  const Case cases[] = {
      {"a diagnostic that speaks of cancelling, in any case, is a cancellation",
       [](auto& t, int n) {
         t.review(n, "v1", "review", "t", "failed", "NULL", "'Reviewer CANCELLED the check'", "NULL", 1);
       },
       "cancelled|Reviewer CANCELLED the check|step.backend_review_failed"},
      {"the backend's own cancellation",
       [](auto& t, int n) {
         t.review(n, "v2", "review", "t", "failed", "NULL", "'Orchestration run was cancelled during review: stop'",
                  "NULL", 1);
       },
       "cancelled|Orchestration run was cancelled during review: stop|step.backend_review_failed"},
      {"the default text names a gate named for cancelling",
       [](auto& t, int n) {
         // The result carries no error, so the default text is used. It contains the gate id, and
         // the search for cancelling wording finds "cancel" there.
         t.review(n, "v3", "cancel-flow-review", "t", "completed", R"('{"success":false}')", "NULL", "NULL", 1);
       },
       "cancelled|Backend review gate cancel-flow-review did not produce a passing verdict|step.backend_review_failed"},
      {"a pass at another target does not cover a failure",
       [](auto& t, int n) {
         // This review was dispatched and failed, so it has to carry full usage. Without the cost
         // and token keys the derivation would end in an error instead of a failure.
         t.review(n, "v4", "review", "t1", "failed",
                  R"('{"error":" bad ","costUsd":0,"inputTokens":1,"outputTokens":1}')", "NULL", "7", 1);
         // Target t2 differs from t1, so this pass leaves the failure standing. It was dispatched
         // without usage but completed, which is accepted and only makes the cost unknown.
         t.review(n, "v5", "review", "t2", "completed", R"('{"success":true}')", "NULL", "7", 2);
       },
       "failed|bad|step.backend_review_failed"},
  };
  for (const Case& c : cases) {
    const int number = next_attempt();
    c.rows(*this, number);
    EXPECT_EQ(failure_of(number), c.failure) << c.name;
  }
  // Usage: a missing cost makes the total unknown for good; tokens still add.
  auto usage = derive(4);
  ASSERT_THAT(usage, IsOk());
  // Attempt 4 is the case with two targets. One review reports cost 0 and one input token, the
  // other reports nothing: the cost becomes unknown, the token count stays 1.
  EXPECT_FALSE(usage->usage.cost_usd.has_value());
  EXPECT_EQ(usage->usage.input_tokens, 1);

  const int summed = next_attempt();
  review(summed, "u1", "r", "t1", "completed", R"('{"success":true,"costUsd":0.25,"input_tokens":2,"outputTokens":3}')",
         "NULL", "1", 1);
  // When both spellings are present, costUsd is used and the unusable cost_usd is not looked at.
  // Negative zero passes as non-negative.
  review(summed, "u2", "r", "t2", "completed", R"('{"success":true,"costUsd":-0.0,"cost_usd":"x","inputTokens":5}')",
         "NULL", "1", 2);
  auto total = derive(summed);
  ASSERT_THAT(total, IsOk());
  // Cost is 0.25 plus negative zero. Input is 2 plus 5 across both key spellings, and output is 3
  // because the second review's missing count adds nothing.
  EXPECT_EQ(total->usage.cost_usd, 0.25);
  EXPECT_EQ(total->usage.input_tokens, 7);
  EXPECT_EQ(total->usage.output_tokens, 3);
  EXPECT_FALSE(total->failure.has_value());
}

TEST_F(GateTerminalProofTest, ReviewUsageThatCannotBeTrusted) {
  struct Case {
    std::string_view result;
    std::string_view dispatched;
    std::string error;
  };
  // The first two cases were dispatched, so lacking usage is itself the error. The others were not
  // dispatched, which lets the check of the values speak: 12.0 is not accepted as an integer, a
  // quoted "1" is not a number, and a cost may not be below zero.
  const Case cases[] = {
      {R"('{"error":"x"}')", "5",
       "Database error: Invalid orchestration request: V2 terminal proof unavailable for review execution e: provider "
       "dispatch was durable but usage was not attested"},
      {"NULL", "5",
       "Database error: Invalid orchestration request: V2 terminal proof unavailable for review execution e: provider "
       "dispatch was durable but usage was not attested"},
      {R"('{"inputTokens":12.0}')", "NULL",
       "Database error: Validate V2 terminal usage failed: review input tokens for e is not a non-negative integer"},
      {R"('{"costUsd":"1"}')", "NULL",
       "Database error: Validate V2 terminal usage failed: review cost for e is not numeric"},
      {R"('{"costUsd":-1}')", "NULL",
       "Database error: Validate V2 terminal usage failed: review cost for e is not finite and non-negative"},
  };
  for (const Case& c : cases) {
    const int number = next_attempt();
    review(number, "e", "g", "t", "failed", c.result, "NULL", c.dispatched, 1);
    EXPECT_THAT(derive(number), HasError(c.error)) << c.result;
    // All cases share the execution id e, which the expected texts name, so the row is removed
    // before the next one is stored.
    sql("DELETE FROM orchestration_review_executions");
  }
  const int overflow = next_attempt();
  // This is the largest signed 64-bit value. It is valid alone, but adding the 1 of the next
  // review has no representation, so the sum is refused and does not wrap.
  review(overflow, "o1", "g", "t1", "completed", R"('{"inputTokens":9223372036854775807}')", "NULL", "NULL", 1);
  review(overflow, "o2", "g", "t2", "completed", R"('{"inputTokens":1}')", "NULL", "NULL", 2);
  EXPECT_THAT(derive(overflow),
              HasError("Database error: Aggregate V2 review terminal usage failed: review input tokens exceed durable "
                       "range"));

  // A result that is not JSON at all ends the derivation, passing or not.
  sql("PRAGMA ignore_check_constraints = ON");
  const int broken = next_attempt();
  // With CHECK constraints off, the lone brace can be stored. The status is completed, so the
  // error comes from decoding and not from a failed command.
  command(broken, "hb", "b", "completed", "'{'", "NULL", 1);
  auto failed = derive(broken);
  ASSERT_FALSE(failed.has_value());
  // Only the beginning is compared, because the rest is the JSON parser's own wording.
  EXPECT_THAT(failed.error().display(),
              ::testing::StartsWith("Database error: Decode V2 command terminal result failed: "));
}

TEST_F(GateTerminalProofTest, ApprovalsAndTheOneFailure) {
  const int covered = next_attempt();
  // Both decisions concern snapshot s1, so the later approval settles the earlier rejection.
  approval(covered, "a1", "s1", "rejected", "'no'", 1);
  approval(covered, "a2", "s1", "approved", "NULL", 2);
  EXPECT_EQ(failure_of(covered), "none");

  const int other_snapshot = next_attempt();
  // The note is only spaces and counts as absent, so the diagnostic falls back to a text with the
  // approval's id. The approval of s2 says nothing about s1.
  approval(other_snapshot, "a3", "s1", "rejected", "'   '", 1);
  approval(other_snapshot, "a4", "s2", "approved", "NULL", 2);
  EXPECT_EQ(failure_of(other_snapshot), "failed|Backend approval a3 was rejected|step.backend_approval_rejected");

  // A cancelled command is replaced by a later failed approval.
  const int replaced = next_attempt();
  command(replaced, "hc", "b", "failed", R"('{"cancelled":true}')", "NULL", 1);
  approval(replaced, "a5", "s1", "cancelled", "NULL", 1);
  // The command and a5 were both cancelled. This rejection is newer than a5, but it is the first
  // outcome that counts as failed, so its status, note and event type are the ones reported.
  approval(replaced, "a6", "s3", "rejected", "'not now'", 2);
  EXPECT_EQ(failure_of(replaced), "failed|not now|step.backend_approval_rejected");
  auto proof = derive(replaced);
  ASSERT_THAT(proof, IsOk());
  // The approval requested first leads the list, and a missing note is written as null, not left
  // out.
  EXPECT_EQ(json::to_string(proof->approvals.front()),
            R"({"id":"a5","kind":"merge","bindingKey":"b","snapshotSha":"s1","status":"cancelled","note":null,)"
            R"("requestedAt":1})");

  const int empty = next_attempt();
  // An attempt without evidence is no failure, and its cost is a known zero. That differs from a
  // review that reports no cost, which makes the total unknown.
  EXPECT_EQ(failure_of(empty), "none");
  auto nothing = derive(empty);
  ASSERT_THAT(nothing, IsOk());
  EXPECT_EQ(nothing->usage.cost_usd, 0.0);
}

}  // namespace
}  // namespace qz::orchestration
