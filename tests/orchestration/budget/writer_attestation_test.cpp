/*
 * Reads back the final result of a writer step from its stored attestation and adds the usage of
 * the reviews made for the same merge. The fixture stores one closed session with a succeeded
 * attestation, review() adds completed reviews, and read() asks for that exact writer and merge.
 * The tests cover how outputs and usage are combined, which review values are ignored or refused,
 * and what the attestation itself must satisfy.
 */
#include "orchestration/budget/writer_attestation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../store/store_fixture.hpp"
#include "core/json/writer.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Writer w of run r, attested by its closed session s-w with cost 1.0 and
// 10/20 tokens; reviews of the merge src -> tgt on main are added per case.
class WriterAttestation : public testing::StoreDatabase {
 protected:
  WriterAttestation() {
    seed_run("r", "running");
    seed_attempt("r", "w", 1, "merging");
    sql("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s-w', 'n', '/p', 'closed', 'now')");
    sql("INSERT INTO orchestration_agent_terminal_attestations (run_id, step_id, attempt, session_id, outcome, "
        "output_json, cost_usd, cost_usd_known, input_tokens, output_tokens, created_at) VALUES ('r', 'w', 1, 's-w', "
        "'succeeded', '{\"done\":true}', 1.0, 1, 10, 20, 1)");
  }
  // The execution id joins the gate and the target SHA, so gate g on tgt becomes "x-gtgt", the
  // name seen in the error messages. The result is pasted between single quotes and must not
  // contain one.
  void review(std::string_view gate, std::string_view result, std::string_view target_sha = "tgt") {
    sql("INSERT INTO orchestration_review_executions (execution_id, run_id, step_id, attempt, gate_id, session_id, "
        "source_sha, target_sha, target_branch, status, result_json, created_at) VALUES ('x-" +
        std::string(gate) + std::string(target_sha) + "', 'r', 'w', 1, '" + std::string(gate) + "', 's-" +
        std::string(gate) + "', 'src', '" + std::string(target_sha) + "', 'main', 'completed', '" +
        std::string(result) + "', 1)");
  }
  // These values must agree with the rows seeded above; a review with another target SHA is left
  // out of the result.
  Result<NativeWriterTerminal> read() {
    return database_->with_connection([](storage::Connection& c) {
      return read_attested_terminal(c, {"r", "w", "s-w", "src", "tgt", "main", 1});
    });
  }
};

TEST_F(WriterAttestation, ReviewsOfExactlyThisMergeAreChargedInGateOrder) {
  auto alone = read();
  ASSERT_THAT(alone, IsOk());
  // Without reviews the writer's own output is returned as it is, with no wrapper around it.
  EXPECT_EQ(json::to_string(alone->output), R"({"done":true})");
  EXPECT_EQ(alone->cost_usd, 1.0);

  // Gate b is stored before gate a, so the expected order can only come from the gate ids. The two
  // reviews also use different key spellings, and both must be counted.
  review("b", R"({"success":true,"output":"B","costUsd":0.5,"inputTokens":1,"outputTokens":2})");
  review("a", R"({"success":true,"output":"A","cost_usd":0.25,"input_tokens":3,"output_tokens":4})");
  review("a", R"({"success":false})", "elsewhere");  // another merge: not read
  auto charged = read();
  ASSERT_THAT(charged, IsOk());
  // The writer's 1.0 plus 0.5 and 0.25 is 1.75. Input is 10 + 1 + 3 = 14 and output 20 + 2 + 4 =
  // 26. The costs are exact in binary, so comparing with equality works.
  EXPECT_EQ(charged->cost_usd, 1.75);
  EXPECT_EQ(charged->input_tokens, 14);
  EXPECT_EQ(charged->output_tokens, 26);
  // Once there are reviews, the writer's output moves under agentOutput and the review outputs are
  // listed beside it.
  EXPECT_EQ(
      json::to_string(charged->output),
      R"({"agentOutput":{"done":true},"preMergeOutput":[{"gateId":"a","output":"A"},{"gateId":"b","output":"B"}]})");
}

// A token count that is no non-negative integer counts nothing; one the
// signed range cannot hold, a cost that is no number and a review without
// a true success refuse the merge.
TEST_F(WriterAttestation, ReviewUsageThatIsNoCountAddsNothingAndUsageBeyondRangeRefuses) {
  // This is more lenient than read_usage_count, which refuses negative, fractional and text
  // counts. Here the totals simply stay at the writer's own 10 and 20.
  for (const std::string_view result :
       {R"({"success":true,"inputTokens":-3,"outputTokens":2.5})", R"({"success":true,"inputTokens":null})",
        R"({"success":true,"input_tokens":"7","output_tokens":-0})", R"({"success":true,"inputTokens":1.0})"}) {
    // Each pass reuses gate g and therefore the same execution id, so the previous review has to
    // go first; it would also be charged again.
    sql("DELETE FROM orchestration_review_executions");
    review("g", result);
    auto read_back = read();
    ASSERT_THAT(read_back, IsOk()) << result;
    EXPECT_EQ(read_back->input_tokens, 10) << result;
    EXPECT_EQ(read_back->output_tokens, 20) << result;
  }
  struct Case {
    std::string_view result;
    std::string error;
  };
  // The two large counts are 2^64 - 1 and 2^63, integers that a signed 64-bit value cannot hold.
  // In the last case success is the text "true", not the boolean.
  const std::vector<Case> cases = {
      {R"({"success":true,"inputTokens":18446744073709551615})",
       "Database error: Validate native review usage failed: review x-gtgt input tokens exceed durable range"},
      {R"({"success":true,"output_tokens":9223372036854775808})",
       "Database error: Validate native review usage failed: review x-gtgt output tokens exceed durable range"},
      {R"({"success":true,"costUsd":"1"})",
       "Database error: Validate native review usage failed: review x-gtgt has non-numeric cost"},
      {R"({"success":"true"})", std::string(kRefused) + "completed pre-merge review g did not attest success"},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM orchestration_review_executions");
    review("g", c.result);
    EXPECT_THAT(read(), HasError(c.error)) << c.result;
  }
  sql("DELETE FROM orchestration_review_executions");
  // A null cost is accepted as unknown, unlike the text "1" above, and it makes the total unknown
  // although the writer's own cost is known.
  review("g", R"({"success":true,"costUsd":null,"cost_usd":0.5})");
  auto unknown = read();
  ASSERT_THAT(unknown, IsOk());
  EXPECT_EQ(unknown->cost_usd, std::nullopt);  // costUsd is present, so cost_usd is not consulted
}

// The updates build on one another, so this also fixes the order in which problems are reported:
// an open session first, then a missing attestation, then a wrong outcome.
TEST_F(WriterAttestation, OnlyAClosedSessionsSucceededAttestationCounts) {
  sql("UPDATE orchestration_agent_terminal_attestations SET outcome = 'failed'");
  EXPECT_THAT(read(),
              HasError(std::string(kRefused) + "writer w attempt 1 native terminal outcome is failed, not succeeded"));
  // The attestation is looked up by session as well, so a row belonging to another session counts
  // as none.
  sql("UPDATE orchestration_agent_terminal_attestations SET session_id = 's-other'");
  EXPECT_THAT(read(), HasError(std::string(kRefused) +
                               "writer w attempt 1 has no durable backend-native terminal attestation"));
  sql("UPDATE sessions SET status = 'running'");
  EXPECT_THAT(read(), HasError(std::string(kRefused) + "writer session s-w must be durably closed before merge"));
}

}  // namespace
}  // namespace qz::orchestration
