/*
 * Exercises how an agent's finished work is read back, bound to a digest and accepted as proof.
 * The fixture leaves one running attempt with a session; tests insert attestation rows for it and
 * look them up through read(). The completion test then computes a binding from the stored
 * attempt, appends it as a run event and verifies the attempt against the newest matching event.
 * Two plain tests need no database: one pins the exact bytes behind the binding, the other covers
 * the authority token that a successful transition must present.
 */
#include "orchestration/terminal/agent_terminal_proof.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/digest/sha256_digest.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/terminal/agent_completion_binding.hpp"
#include "orchestration/terminal/completion_authority.hpp"
#include "support/result_matchers.hpp"
#include "terminal_fixture.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

class AgentTerminalProofTest : public testing::TerminalDatabase {
 protected:
  // The last two arguments extend the insert's column list and value list, hence their leading
  // commas. Session s1 must match the default in read(), otherwise the lookups below find nothing.
  AgentTerminalProofTest() { attempt("reader", 1, "running", ", session_id", ", 's1'"); }

  // Turns a result into text, so that an unexpected success shows up as "succeeded" in the failure
  // message instead of reading an error that is not there.
  template <class R>
  static std::string error_text(const R& result) {
    return result.has_value() ? "succeeded" : ::qz::testing::describe_result_error(result.error());
  }

  Result<std::optional<AgentTerminalProof>> read(std::optional<std::string> session = "s1") {
    return read_agent_terminal_proof(*connection_, "r1", "reader", 1, session);
  }
};

TEST_F(AgentTerminalProofTest, StoredRowsThatAreNotAProofAreRefused) {
  struct Case {
    std::string_view values;
    std::string_view error;
  };
  // The values run outcome, output, error, cost, cost-known flag, input tokens, output tokens. The
  // -1 row has its flag at 0, so a negative cost is refused even when the cost counts as unknown.
  // SQLite reads 9e999 as infinity. An empty error string on a success still counts as an error,
  // because it is not NULL.
  const Case cases[] = {
      {"'Succeeded', '{}', NULL, 0, 1, 0, 0", "Decode V2 agent terminal proof failed: stored outcome is invalid"},
      {"'succeeded', '{\"a\":', NULL, 0, 1, 0, 0", "Decode V2 agent terminal output failed: "},
      {"'succeeded', '{}', NULL, -1, 0, 0, 0",
       "Validate V2 agent terminal proof failed: stored usage is not finite and non-negative"},
      {"'succeeded', '{}', NULL, 9e999, 1, 0, 0",
       "Validate V2 agent terminal proof failed: stored usage is not finite and non-negative"},
      {"'succeeded', '{}', NULL, 0, 1, 0, -1",
       "Validate V2 agent terminal proof failed: stored usage is not finite and non-negative"},
      {"'succeeded', '{}', '', 0, 1, 0, 0",
       "Validate V2 agent terminal proof failed: successful terminal carries an error"},
      {"'failed', '{}', ' \n ', 0, 1, 0, 0",
       "Validate V2 agent terminal proof failed: negative terminal has no diagnostic"},
      {"'cancelled', '{}', NULL, 0, 1, 0, 0",
       "Validate V2 agent terminal proof failed: negative terminal has no diagnostic"},
      {"'succeeded', '{}', NULL, 'x', 1, 0, 0", "Read V2 agent terminal proof failed: "},
  };
  // Lets SQLite accept rows that break the table's CHECK constraints, so that the reader's own
  // validation is what refuses them.
  sql("PRAGMA ignore_check_constraints = ON");
  for (const Case& c : cases) {
    // The cases share one session, so the previous row has to go before the next is inserted.
    sql("DELETE FROM orchestration_agent_terminal_attestations");
    attest("reader", "s1", c.values);
    // Compares a prefix because the malformed JSON and the non-numeric cost end in detail text
    // that the table leaves open.
    EXPECT_THAT(error_text(read()), ::testing::StartsWith("Database error: " + std::string(c.error))) << c.values;
  }
}

TEST_F(AgentTerminalProofTest, AProofKeepsItsCostOnlyWhenKnown) {
  // The flag after 0.75 is 0, so the proof must drop the cost while keeping tokens 3 and 4. The
  // spaces around the error text must survive too.
  attest("reader", "s1", R"('failed', '{"b":1}', ' why ', 0.75, 0, 3, 4)");
  auto proof = read();
  ASSERT_THAT(proof, IsOk());
  ASSERT_TRUE(proof->has_value());
  EXPECT_EQ((*proof)->outcome, AgentTerminalOutcome::kFailed);
  EXPECT_EQ((*proof)->error_message, " why ");
  EXPECT_FALSE((*proof)->cost_usd.has_value());
  EXPECT_EQ((*proof)->input_tokens, 3);
  EXPECT_EQ((*proof)->output_tokens, 4);
  EXPECT_EQ((*proof)->output, *json::parse(R"({"b":1})"));

  // Another session's attestation is none of this one's business.
  auto other = read("s2");
  ASSERT_THAT(other, IsOk());
  EXPECT_FALSE(other->has_value());
}

TEST_F(AgentTerminalProofTest, WithoutASessionNothingIsRead) {
  // With the table gone, a query on it fails, as the last check shows for s1. The success without
  // a session therefore proves that no such query was made.
  sql("DROP TABLE orchestration_agent_terminal_attestations");
  auto none = read(std::nullopt);
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
  EXPECT_THAT(error_text(read()), ::testing::StartsWith("Database error: Read V2 agent terminal proof failed: "));
}

// Fixed input for the digest vectors. Changing a value here changes the frozen hashes below.
OrchestrationStepAttempt binding_attempt() {
  OrchestrationStepAttempt attempt;
  attempt.id = "a-1";
  attempt.run_id = "r1";
  attempt.node_id = "review";
  attempt.attempt = 2;
  attempt.session_id = "s1";
  // Puts b before a and includes a slash, a non-ASCII letter and a newline, so that member order
  // and escaping both affect the digest.
  attempt.output = *json::parse("{\"b\":1,\"a\":\"x/\xc3\xa9\\n\"}");
  attempt.cost_usd = 0.0;
  attempt.input_tokens = 10;
  attempt.output_tokens = 20;
  return attempt;
}

// The digest is frozen: a stored proof must verify on every later version.
TEST(AgentCompletionBinding, Vectors) {
  OrchestrationStepAttempt attempt = binding_attempt();
  // The exact text that is hashed: a JSON array without spaces. The slash and the accented letter
  // stay as they are, the newline is escaped, and a zero cost is written 0.0 rather than 0.
  const std::string text =
      "[\"quillarbor-orchestration-agent-completion-v1\",\"r1\",\"a-1\",\"review\",2,\"s1\","
      "{\"b\":1,\"a\":\"x/\xc3\xa9\\n\"},0.0,10,20]";
  git::Sha256Digest digest;
  digest.update(text);
  const std::string expected = digest.hex();
  // Pins the hash of the literal text first, so a failure here points to the text or the digest
  // helper and not to the binding function.
  EXPECT_EQ(expected, "1910c945d299d29746422eafb6351f8914ba0c7bec2020a9032a3c2b4ea7d3bb");
  EXPECT_THAT(agent_completion_binding("r1", attempt, "s1"), ::qz::testing::HasValue(expected));

  // An unknown cost must bind differently from a known cost of zero.
  attempt.cost_usd.reset();
  EXPECT_THAT(agent_completion_binding("r1", attempt, "s1"),
              ::qz::testing::HasValue(std::string("d3c75b7d81fc65fbcb1413ef529687ec23f68ca46acd4b49f7a0231a288585e0")));

  // Member order is part of what is bound.
  attempt = binding_attempt();
  attempt.output = *json::parse("{\"a\":\"x/\xc3\xa9\\n\",\"b\":1}");
  EXPECT_THAT(agent_completion_binding("r1", attempt, "s1"), ::testing::Not(::qz::testing::HasValue(expected)));
}

TEST_F(AgentTerminalProofTest, CompletionProofIsTheNewestEventOfTheAttempt) {
  // The binding covers output and usage, so the row needs its final values before it is read into
  // stored.
  sql("UPDATE orchestration_step_attempts SET status = 'succeeded', output_json = '{\"r\":1}', cost_usd = 2, "
      "input_tokens = 5 WHERE id = 'reader-1'");
  OrchestrationRun r = run();
  const OrchestrationStepAttempt stored = read_step_attempt(*connection_, "r1", "reader", {true, 1}).value();
  const std::string binding = agent_completion_binding("r1", stored, "s1").value();
  // An ASSERT inside a lambda returns from the lambda alone; a failed append is reported, but the
  // test goes on.
  auto append = [&](std::int64_t number, std::string_view attempt_id, std::string_view bound) {
    json::Value payload = json::Object{{"attempt", number},
                                       {"attemptId", attempt_id},
                                       {"sessionId", "s1"},
                                       {"binding", bound},
                                       {"authorityVersion", 1}};
    ASSERT_THAT(append_run_event(*connection_, "r1", std::string("reader"), "step.agent_completed", payload, 5),
                IsOk());
  };
  const auto verify = [&](const OrchestrationStepAttempt& a) {
    return verify_agent_completion_proof(*connection_, r, a);
  };
  const std::string refused = "Database error: Invalid orchestration request: V2 agent task reader attempt 1 ";

  EXPECT_THAT(verify(stored), HasError(refused + "has no backend completion proof"));
  // The payload's attempt number is 2, so the event is passed over and the error stays "no proof"
  // rather than "invalid proof", although its attempt id and binding fit.
  append(2, "reader-1", binding);  // another attempt's proof
  EXPECT_THAT(verify(stored), HasError(refused + "has no backend completion proof"));
  append(1, "reader-1", binding);
  EXPECT_THAT(verify(stored), IsOk());
  // The number 1 selects this event, but its attempt id is wrong. It hides the good proof before
  // it until another good one is appended.
  append(1, "reader-9", binding);  // the newer event is the one that counts
  EXPECT_THAT(verify(stored), HasError(refused + "has an invalid backend completion proof"));
  append(1, "reader-1", binding);
  EXPECT_THAT(verify(stored), IsOk());

  // The event is unchanged; altering one token count is enough to make the recomputed binding
  // differ.
  OrchestrationStepAttempt changed = stored;
  changed.output_tokens = 1;
  EXPECT_THAT(verify(changed), HasError(refused + "has an invalid backend completion proof"));
  changed = stored;
  changed.session_id.reset();
  EXPECT_THAT(verify(changed), HasError(refused + "has no backend-owned session binding"));
}

TEST(CompletionAuthority, OnlyAV2SuccessNeedsTheExactAttempt) {
  OrchestrationRun run;
  run.id = "r1";
  OrchestrationStepAttempt attempt;
  attempt.node_id = "n";
  attempt.attempt = 3;
  const BackendCompletionAuthority minted = mint_backend_completion_authority(run, attempt);
  EXPECT_EQ(minted.run_id, "r1");
  EXPECT_EQ(minted.step_id, "n");
  EXPECT_EQ(minted.attempt, 3);

  using S = OrchestrationStepStatus;
  // Differs from the minted token in the attempt number alone, 2 against 3.
  const BackendCompletionAuthority other{"r1", "n", 2};
  EXPECT_THAT(check_backend_completion_authority(true, S::kSucceeded, "r1", attempt, minted), IsOk());
  EXPECT_THAT(check_backend_completion_authority(true, S::kSucceeded, "r1", attempt, other),
              HasError("Database error: Apply V2 terminal step transition failed: backend completion authority does "
                       "not match the exact step attempt"));
  EXPECT_THAT(check_backend_completion_authority(true, S::kSucceeded, "r1", attempt, std::nullopt),
              HasError("Database error: Apply V2 terminal step transition failed: backend completion authority was "
                       "not minted"));
  // With the V2 flag off, even a mismatched token passes. The next check shows that a V2 failure
  // needs no token.
  EXPECT_THAT(check_backend_completion_authority(false, S::kSucceeded, "r1", attempt, other), IsOk());
  EXPECT_THAT(check_backend_completion_authority(true, S::kFailed, "r1", attempt, std::nullopt), IsOk());
}

}  // namespace
}  // namespace qz::orchestration
