/*
 * Exercises the completion of a running agent task attempt, which takes its result from a recorded
 * attestation of how the session ended and not from what the caller claims. The tests seed
 * attempts and attestations by SQL, call the completion through a second database handle on the
 * same file, and read the outcome back. One test follows a completion and its replay, the other a
 * series of refusals that must change nothing. Rows carry over from one step to the next within a
 * test, so the order of the statements matters.
 */
#include "orchestration/store/agent_task_completion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "../terminal/terminal_fixture.hpp"
#include "storage/database.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

constexpr std::string_view kCompletionRefused = "Database error: Invalid orchestration request: ";

// The store's own database handle beside the fixture's connection, both on
// one file: rows seeded through the one are seen by the other.
class AgentTaskCompletion : public testing::TerminalDatabase {
 protected:
  AgentTaskCompletion() {
    sql(std::string("UPDATE orchestration_runs SET plan_json = '") + std::string(kPlan) + "'");
    auto opened = storage::open_main_database((dir_.path() / "quillarbor.db").string());
    EXPECT_TRUE(opened.has_value());
    database_.emplace(std::move(*opened));
    // The start-up sweep of the second open set the run aside; put it back.
    sql("DELETE FROM orchestration_events");
    // The sequence counter goes back to 0 together with the deleted events, because the tests
    // compare it with absolute values, 2 after one completion and 0 after refusals.
    sql("UPDATE orchestration_runs SET status = 'running', last_event_seq = 0");
  }

  CompleteV2AgentTaskInput request(std::string_view step = "reader", std::int64_t number = 1,
                                   std::string_view session = "s1") {
    CompleteV2AgentTaskInput input;
    input.run_id = "r1";
    input.step_id = std::string(step);
    input.attempt = number;
    input.session_id = std::string(session);
    // The claimed output, the cost of 99.0 and the 1000 input tokens differ from the attested
    // figures on purpose: if one of them turned up in the stored attempt, the request would have
    // been believed.
    input.output = *json::parse(R"({"claimed":true})");
    input.cost_usd = 99.0;
    input.input_tokens = 1000;
    return input;
  }
  Result<TransitionedAttempt> complete(const CompleteV2AgentTaskInput& input) {
    return complete_v2_agent_task(*database_, input, clock_);
  }

  std::optional<storage::Database> database_;
  // Stands at 4242 ms, which lets the event's creation time be compared exactly.
  time::ManualClock clock_{time::from_unix_millis(4242)};
};

TEST_F(AgentTaskCompletion, TheAttestationNotTheRequestIsWrittenAndAReplayAppendsNothing) {
  // The attempt begins with a cost of 7.0, so the test can also tell whether an old figure
  // survives the completion.
  attempt("reader", 1, "running", ", session_id, cost_usd", ", 's1', 7.0");
  // The cost 0.5 is followed by a 0 that marks it as not known, then come 10 input tokens and 20
  // output tokens.
  attest("reader", "s1", R"('succeeded', '{"answer":42}', NULL, 0.5, 0, 10, 20)");
  auto done = complete(request());
  ASSERT_THAT(done, IsOk());
  ASSERT_EQ(done->events.size(), 2u);
  EXPECT_EQ(done->events[0].event_type, "step.agent_completed");
  EXPECT_EQ(done->events[1].event_type, "step.status_changed");
  EXPECT_EQ(done->events[1].created_at, 4242);
  EXPECT_EQ(done->attempt.output, *json::parse(R"({"answer":42})"));
  EXPECT_FALSE(done->attempt.cost_usd.has_value());
  EXPECT_EQ(done->attempt.input_tokens, 10);
  // None of 7.0, 0.5 and 99.0 is kept: an unknown cost is stored as zero with its known flag at 0,
  // and reads back as an absent value.
  EXPECT_EQ(text_of("SELECT cost_usd || '/' || cost_usd_known FROM orchestration_step_attempts"), "0.0/0");

  // A first completion needs a running run, but a replay does not: with the run paused, the stored
  // attempt is still returned and the sequence stays at 2.
  sql("UPDATE orchestration_runs SET status = 'paused'");
  auto replay = complete(request());
  ASSERT_THAT(replay, IsOk());
  EXPECT_TRUE(replay->events.empty());
  EXPECT_EQ(replay->attempt.status, OrchestrationStepStatus::kSucceeded);
  EXPECT_EQ(last_event_seq("r1"), 2);

  // A success that came another way has no proof to replay against.
  sql("DELETE FROM orchestration_events");
  // The attempt row still says succeeded; what went with the events is the completion record that
  // a replay relies on.
  EXPECT_THAT(complete(request()), HasError(std::string(kCompletionRefused) +
                                            "V2 agent task reader attempt 1 has no backend completion proof"));
}

TEST_F(AgentTaskCompletion, RefusalsLeaveTheAttemptAsItWas) {
  // This older attempt has a matching, successful attestation, so its refusal can come from
  // nothing but the newer attempt 2.
  attempt("reader", 1, "failed", ", session_id", ", 's1'");
  attempt("reader", 2, "running", ", session_id", ", 's2'");
  attest("reader", "s1", "'succeeded', '{}', NULL, 0, 1, 0, 0");
  // Both writer and loose are running and attested, which leaves their workspace rights as the
  // reason for refusal.
  attempt("writer", 1, "running", ", session_id", ", 'sw'");
  attest("writer", "sw", "'succeeded', '{}', NULL, 0, 1, 0, 0");
  attempt("loose", 1, "running", ", session_id", ", 'sl'");
  attest("loose", "sl", "'succeeded', '{}', NULL, 0, 1, 0, 0");
  attempt("check", 1, "running", ", session_id", ", 'sc'");
  attempt("odd", 1, "verifying", ", session_id", ", 'so'");

  auto bad_cost = request("reader", 2, "s2");
  // NaN is neither below nor above zero, so a plain test for negative values would let it through.
  bad_cost.cost_usd = std::nan("");
  auto bad_tokens = request("reader", 2, "s2");
  bad_tokens.output_tokens = -1;
  auto zero = request("reader", 0, "s2");
  auto blank = request("reader", 2, " ");
  struct Case {
    CompleteV2AgentTaskInput input;
    std::string error;
  };
  // The first four inputs are malformed in themselves. The others are well formed and fail against
  // the seeded rows; session s1, for instance, belongs to attempt 1 and cannot complete attempt 2.
  const Case cases[] = {
      {bad_cost, "agent completion usage must be finite and non-negative"},
      {bad_tokens, "agent completion usage must be finite and non-negative"},
      {zero, "attempt must be positive"},
      {blank, "sessionId must not be empty"},
      {request("reader", 1, "s1"), "V2 agent completion attempt 1 is stale; latest attempt is 2"},
      {request("reader", 2, "s1"), "V2 agent completion session s1 does not own reader attempt 2"},
      {request("reader", 2, "s2"), "V2 agent completion has no durable native terminal for reader attempt 2"},
      {request("writer", 1, "sw"), "V2 writer writer may succeed only inside the backend merge fence"},
      {request("loose", 1, "sl"), "V2 agent completion requires read-only workspace authority for loose"},
      {request("check", 1, "sc"), "V2 node check is not an agent task"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(complete(c.input), HasError(std::string(kCompletionRefused) + c.error)) << c.error;
  }

  // Attempt 2 now gets its attestation, so the refusal moves on from a missing terminal to its
  // outcome.
  attest("reader", "s2", "'cancelled', '{}', 'stopped', 0, 1, 0, 0", 2);
  EXPECT_THAT(
      complete(request("reader", 2, "s2")),
      HasError(std::string(kCompletionRefused) + "V2 agent completion native outcome is cancelled, not succeeded"));
  // With the outcome repaired, the attempt's own status is the remaining obstacle.
  sql("UPDATE orchestration_agent_terminal_attestations SET outcome = 'succeeded', error_message = NULL "
      "WHERE session_id = 's2'");
  sql("UPDATE orchestration_step_attempts SET status = 'verifying' WHERE id = 'reader-2'");
  EXPECT_THAT(
      complete(request("reader", 2, "s2")),
      HasError(std::string(kCompletionRefused) + "V2 read-only agent task reader cannot complete from verifying"));
  // The attempt is put back to running before the run is changed, so that the run's status alone
  // causes the next refusal.
  sql("UPDATE orchestration_step_attempts SET status = 'running' WHERE id = 'reader-2'");
  sql("UPDATE orchestration_runs SET status = 'queued'");
  EXPECT_THAT(complete(request("reader", 2, "s2")),
              HasError(std::string(kCompletionRefused) + "V2 agent completion requires a running run, found queued"));
  // Covers all the refusals above: no event was numbered, and attempt 2 keeps the status last set
  // by hand.
  EXPECT_EQ(last_event_seq("r1"), 0);
  EXPECT_EQ(text_of("SELECT status FROM orchestration_step_attempts WHERE id = 'reader-2'"), "running");
}

}  // namespace
}  // namespace qz::orchestration
