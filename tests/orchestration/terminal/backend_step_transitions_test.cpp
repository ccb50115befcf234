/*
 * Drives the three writes that end a step attempt: a completion backed by an authority token, a
 * negative terminal, and a success derived from stored proof. Each helper runs its write in a
 * transaction with its own fixed time (700, 800 or 900), which then shows in the row and its
 * events. Tests create attempts in chosen states, apply a write, and compare the flattened row and
 * event log. A refusal must leave both untouched. The final test covers the comparison of a stored
 * attempt with a completion and uses no database.
 */
#include "orchestration/terminal/backend_step_transitions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/result_matchers.hpp"
#include "terminal_fixture.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using Status = OrchestrationStepStatus;

// Flattens an attempt into one string: status, session, output, error, cost, cost-known flag,
// input/output tokens, finish time. Joining with NULL gives NULL in SQLite, so the nullable
// columns are replaced by a dash. An untouched running attempt reads running|-|{}|-|0.0|1|0/0|-.
// The query stops before the id, which row() adds in quotes.
constexpr std::string_view kAttemptRow =
    "SELECT status || '|' || COALESCE(session_id, '-') || '|' || output_json || '|' || "
    "COALESCE(error_message, '-') || '|' || cost_usd || '|' || cost_usd_known || '|' || input_tokens || '/' || "
    "output_tokens || '|' || COALESCE(finished_at, '-') FROM orchestration_step_attempts WHERE id = ";

class BackendStepTransitions : public testing::TerminalDatabase {
 protected:
  std::string row(std::string_view id) { return text_of(std::string(kAttemptRow) + "'" + std::string(id) + "'"); }
  // The inner query sorts by seq before the rows are joined. With no rows group_concat gives NULL,
  // which is shown as none.
  std::string events() {
    return text_of(
        "SELECT COALESCE(group_concat(seq || ' ' || event_type || ' ' || created_at || ' ' || payload_json, ';'), "
        "'none') FROM (SELECT * FROM orchestration_events ORDER BY seq)");
  }

  // The attempt is passed as the caller read it and is not refreshed here, which lets a test
  // present a stale status.
  Result<TransitionedAttempt> complete(const OrchestrationStepAttempt& attempt, const BackendStepCompletion& completion,
                                       std::optional<BackendCompletionAuthority> authority) {
    return in_transaction([&](storage::Connection& c) {
      return apply_backend_step_completion(c, run(), attempt, completion, std::move(authority), "step.test", 700);
    });
  }
  Result<TransitionedAttempt> terminate(const OrchestrationStepAttempt& attempt,
                                        const NegativeTerminalAuthority& authority) {
    return in_transaction(
        [&](storage::Connection& c) { return apply_backend_terminal_proof(c, run(), attempt, authority, 800); });
  }
  // Keeps its own copy of the plan because run() returns a temporary, then hands over the node as
  // a separate value.
  Result<std::optional<TransitionedAttempt>> success_first(const OrchestrationStepAttempt& attempt) {
    auto plan = run().plan;
    auto node = find_frozen_plan_node_copy(plan, attempt.node_id);
    return in_transaction(
        [&](storage::Connection& c) { return apply_available_success_proof(c, run(), attempt, node, 900); });
  }
  // Returns the node by value, so the result does not depend on the plan's lifetime. An unknown id
  // gives JSON null. The plan must have a nodes array whose nodes carry string ids.
  static json::Value find_frozen_plan_node_copy(const json::Value& plan, std::string_view id) {
    for (const json::Value& node : *plan.find("nodes")->as_array()) {
      if (*node.find("id")->as_string() == id) return node;
    }
    return nullptr;
  }
};

TEST_F(BackendStepTransitions, CompletionRefusalsWriteNothing) {
  const auto pending = attempt("reader", 1, "pending");
  const auto done = attempt("reader", 2, "succeeded");
  const auto running = attempt("reader", 3, "running");
  // A default completion targets success, so it needs no further fields in the refusal cases.
  const BackendStepCompletion success;
  BackendStepCompletion failure;
  failure.target = Status::kFailed;
  // Builds a token for the attempt's own node but with a free number, so a case can be wrong in
  // the number alone.
  auto for_attempt = [&](const OrchestrationStepAttempt& a, std::int64_t number) {
    return BackendCompletionAuthority{"r1", a.node_id, number};
  };
  struct Case {
    const OrchestrationStepAttempt* attempt;
    const BackendStepCompletion* completion;
    std::optional<BackendCompletionAuthority> authority;
    std::string_view error;
  };
  // Each case breaks one rule while the rest hold. The non-success target comes with a matching
  // token, and so do the pending and already succeeded attempts, which leaves their status as the
  // sole reason for refusal. Completing an attempt twice is an error, not a silent repeat.
  const Case cases[] = {
      {&running, &failure, for_attempt(running, 3),
       "Apply V2 terminal step transition failed: backend completion endpoint received a non-success target"},
      {&running, &success, std::nullopt,
       "Apply V2 terminal step transition failed: backend completion authority was not minted"},
      {&running, &success, for_attempt(running, 2),
       "Apply V2 terminal step transition failed: backend completion authority does not match the exact step "
       "attempt"},
      {&running, &success, BackendCompletionAuthority{"r2", "reader", 3},
       "Apply V2 terminal step transition failed: backend completion authority does not match the exact step "
       "attempt"},
      {&pending, &success, for_attempt(pending, 1),
       "Invalid orchestration request: step status cannot transition from pending to succeeded"},
      {&done, &success, for_attempt(done, 2),
       "Invalid orchestration request: step status cannot transition from succeeded to succeeded"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(complete(*c.attempt, *c.completion, c.authority), HasError("Database error: " + std::string(c.error)))
        << c.error;
  }
  // The running attempt was the subject of four refusals and must still hold its initial values.
  EXPECT_EQ(row("reader-3"), "running|-|{}|-|0.0|1|0/0|-");
  EXPECT_EQ(events(), "none");
  EXPECT_EQ(last_event_seq("r1"), 0);
}

TEST_F(BackendStepTransitions, CompletionWithoutCostMarksItUnknownAndKeepsWhatItDoesNotCarry) {
  // Every optional column starts with a value, so the row afterwards shows which ones a sparse
  // completion replaces.
  const auto before =
      attempt("reader", 1, "verifying", ", session_id, cost_usd, input_tokens, output_tokens, error_message",
              ", 's0', 1.5, 7, 8, 'old'");
  BackendStepCompletion completion;
  completion.output = *json::parse(R"({"b":1,"a":2})");
  auto done = complete(before, completion, BackendCompletionAuthority{"r1", "reader", 1});
  ASSERT_THAT(done, IsOk());
  // The missing cost resets 1.5 to 0.0 with the flag at 0, meaning unknown rather than free.
  // Session s0 and tokens 7/8 stay, and the old error is cleared.
  EXPECT_EQ(row("reader-1"), R"(succeeded|s0|{"b":1,"a":2}|-|0.0|0|7/8|700)");
  EXPECT_EQ(done->attempt.status, Status::kSucceeded);
  EXPECT_FALSE(done->attempt.cost_usd.has_value());
  ASSERT_EQ(done->events.size(), 1u);
  EXPECT_EQ(done->events[0].seq, 1);
  // The from status is the one the attempt had when it was read, and the event carries the same
  // time as the row.
  EXPECT_EQ(events(), R"(1 step.status_changed 700 {"attempt":1,"from":"verifying","to":"succeeded","sessionId":"s0",)"
                      R"("error":null,"trigger":"step.test"})");

  // The completion's own session and usage replace the stored ones; without
  // any session the event names none.
  const auto merging = attempt("reader", 2, "merging");
  completion.session_id = "s9";
  completion.cost_usd = 0.25;
  completion.input_tokens = 3;
  ASSERT_THAT(complete(merging, completion, BackendCompletionAuthority{"r1", "reader", 2}), IsOk());
  // Output tokens were not supplied, so the row keeps its own 0 beside the new 3. The output is
  // still the one set for the first completion.
  EXPECT_EQ(row("reader-2"), R"(succeeded|s9|{"b":1,"a":2}|-|0.25|1|3/0|700)");
  const auto waiting = attempt("reader", 3, "waiting_approval");
  ASSERT_THAT(complete(waiting, {}, BackendCompletionAuthority{"r1", "reader", 3}), IsOk());
  EXPECT_THAT(events(), ::testing::HasSubstr(R"("from":"waiting_approval","to":"succeeded","sessionId":null)"));
}

TEST_F(BackendStepTransitions, BothWritesRefuseAStatusChangedSinceItWasRead) {
  // The copy in seen goes on saying running after the row moves to verifying. Verifying could be
  // completed by itself, so the refusal comes from the difference between the two, which protects
  // a concurrent change from being overwritten.
  const auto seen = attempt("reader", 1, "running");
  sql("UPDATE orchestration_step_attempts SET status = 'verifying' WHERE id = 'reader-1'");
  EXPECT_THAT(complete(seen, {}, BackendCompletionAuthority{"r1", "reader", 1}),
              HasError("Database error: Apply backend V2 step completion failed: step lost its exact active status "
                       "fence"));
  // The fields are target, diagnostic, cost, input tokens, output tokens, output and trigger.
  EXPECT_THAT(terminate(seen, {Status::kFailed, "boom", std::nullopt, 0, 0, std::nullopt, "step.test"}),
              HasError("Database error: Apply backend V2 terminal proof failed: step lost its exact active status "
                       "fence"));
  // Neither refused write may touch the status set by the update or use up an event number.
  EXPECT_EQ(row("reader-1"), "verifying|-|{}|-|0.0|1|0/0|-");
  EXPECT_EQ(last_event_seq("r1"), 0);
}

TEST_F(BackendStepTransitions, NegativeTerminalChecksItsAuthorityBeforeTheStatus) {
  const auto cancelled = attempt("reader", 1, "cancelled");
  const auto running = attempt("reader", 2, "running");
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    Status target;
    std::string_view diagnostic;
    std::optional<double> cost;
    std::int64_t input_tokens;
    std::string_view error;
  };
  // The diagnostic must contain more than whitespace. Cost must be finite and not negative, and
  // NaN needs its own case because it compares false with every number. Skipped ends a step but
  // does not count as a negative outcome.
  const Case cases[] = {
      {Status::kSucceeded, "x", std::nullopt, 0, "negative terminal authority received a non-negative status"},
      {Status::kSkipped, "x", std::nullopt, 0, "negative terminal authority received a non-negative status"},
      {Status::kFailed, " \n\t", std::nullopt, 0, "negative terminal authority has no canonical diagnostic"},
      {Status::kFailed, "x", std::nan(""), 0, "native terminal usage is not finite and non-negative"},
      {Status::kFailed, "x", kInf, 0, "native terminal usage is not finite and non-negative"},
      {Status::kFailed, "x", -0.5, 0, "native terminal usage is not finite and non-negative"},
      {Status::kFailed, "x", 1.0, -1, "native terminal usage is not finite and non-negative"},
  };
  for (const Case& c : cases) {
    // Running each bad authority against a finished and a running attempt must give the same
    // error. If status were checked first, the cancelled attempt would be returned unchanged and
    // hide the bad input.
    for (const auto* target : {&cancelled, &running}) {
      EXPECT_THAT(
          terminate(*target, {c.target, std::string(c.diagnostic), c.cost, c.input_tokens, 0, std::nullopt, "t"}),
          HasError("Database error: Apply backend V2 terminal proof failed: " + std::string(c.error)))
          << c.error;
    }
  }
  // An attempt already terminal is handed back as it was, with no event.
  auto unchanged = terminate(cancelled, {Status::kFailed, "late", 1.0, 1, 1, std::nullopt, "t"});
  ASSERT_THAT(unchanged, IsOk());
  EXPECT_EQ(unchanged->attempt.status, Status::kCancelled);
  EXPECT_TRUE(unchanged->events.empty());
  // The late diagnostic and its usage of 1.0 and 1/1 are dropped, so a second terminal cannot
  // rewrite the first.
  EXPECT_EQ(row("reader-1"), "cancelled|-|{}|-|0.0|1|0/0|-");
  EXPECT_EQ(last_event_seq("r1"), 0);
}

TEST_F(BackendStepTransitions, NegativeTerminalWritesTheDiagnosticAndNativeUsage) {
  const auto running = attempt("reader", 1, "running", ", session_id, output_json", ", 's1', '{\"kept\":true}'");
  // A negative zero passes the non-negative check and reads back as 0.0. No output is supplied, so
  // the stored one stays, and the diagnostic keeps its outer spaces and newline.
  auto failed = terminate(
      running, {Status::kFailed, "  review failed \n", -0.0, 4, 5, std::nullopt, "step.backend_review_failed"});
  ASSERT_THAT(failed, IsOk());
  EXPECT_EQ(row("reader-1"), "failed|s1|{\"kept\":true}|  review failed \n|0.0|1|4/5|800");
  EXPECT_EQ(events(),
            "1 step.status_changed 800 {\"attempt\":1,\"from\":\"running\",\"to\":\"failed\",\"sessionId\":\"s1\","
            "\"error\":\"  review failed \\n\",\"trigger\":\"step.backend_review_failed\"}");

  // An attempt that is ready but not yet running can be cancelled directly. Here the supplied
  // empty array replaces the stored output, and the absent cost is stored as 0.0 with the flag at
  // 0.
  const auto ready = attempt("reader", 2, "ready");
  auto cancelled =
      terminate(ready, {Status::kCancelled, "stopped", std::nullopt, 0, 0, json::Value(json::Array{}), "t"});
  ASSERT_THAT(cancelled, IsOk());
  EXPECT_EQ(row("reader-2"), "cancelled|-|[]|stopped|0.0|0|0/0|800");
  // Numbering continues across attempts, because the sequence belongs to the run.
  EXPECT_EQ(cancelled->events.at(0).seq, 2);
}

TEST_F(BackendStepTransitions, SuccessFirstCompletesAnAttestedReadOnlyAgentTask) {
  const auto running = attempt("reader", 1, "running", ", session_id", ", 's1'");
  // Lists z before a so that the row check also shows the member order being kept.
  attest("reader", "s1", R"('succeeded', '{"z":1,"a":[true]}', NULL, 0.5, 1, 10, 20)");
  auto done = success_first(running);
  ASSERT_THAT(done, IsOk());
  ASSERT_TRUE(done->has_value());
  const auto& events_out = (*done)->events;
  // The proof event comes before the status change, and both carry the time of the one
  // transaction. The status change then names the proof event as its trigger.
  ASSERT_EQ(events_out.size(), 2u);
  EXPECT_EQ(events_out[0].event_type, "step.agent_completed");
  EXPECT_EQ(events_out[1].event_type, "step.status_changed");
  EXPECT_EQ(events_out[0].created_at, 900);
  EXPECT_EQ(events_out[1].created_at, 900);
  EXPECT_EQ(events_out[1].payload.find("trigger")->as_string()->c_str(), std::string("step.agent_completed"));
  EXPECT_EQ(row("reader-1"), R"(succeeded|s1|{"z":1,"a":[true]}|-|0.5|1|10/20|900)");
  // The binding value is a digest, so the checks cover the text on both sides of it.
  EXPECT_THAT(events(), ::testing::StartsWith(R"(1 step.agent_completed 900 {"attempt":1,"attemptId":"reader-1",)"
                                              R"("sessionId":"s1","binding":")"));
  EXPECT_THAT(events(), ::testing::HasSubstr(R"(","authorityVersion":1};2 step.status_changed 900)"));
}

TEST_F(BackendStepTransitions, SuccessFirstFindsNoPositiveProof) {
  // A writer's successful attestation does not count outside the merge fence;
  // a failed terminal, a missing attestation, an unbound session and a gate
  // without derivable proof offer none either.
  const auto writer = attempt("writer", 1, "running", ", session_id", ", 'sw'");
  attest("writer", "sw", "'succeeded', '{}', NULL, 0, 1, 0, 0");
  const auto failed = attempt("reader", 1, "running", ", session_id", ", 'sf'");
  attest("reader", "sf", "'failed', '{}', 'crashed', 0, 1, 0, 0");
  const auto unbound = attempt("reader", 2, "running");
  const auto unattested = attempt("reader", 3, "running", ", session_id", ", 'none'");
  const auto gate = attempt("check", 1, "verifying");
  for (const auto* a : {&writer, &failed, &unbound, &unattested, &gate}) {
    auto found = success_first(*a);
    ASSERT_THAT(found, IsOk()) << a->id;
    EXPECT_FALSE(found->has_value()) << a->id;
  }
  EXPECT_EQ(last_event_seq("r1"), 0);

  // A node without a kind cannot be judged at all, so this is an error and not an absent proof.
  const auto bare = attempt("bare", 1, "running");
  EXPECT_THAT(success_first(bare), HasError("Database error: Invalid orchestration request: V2 node bare has no kind"));
}

TEST_F(BackendStepTransitions, SuccessFirstRefusesAnAgentTaskWithoutReadOnlyAuthority) {
  sql("UPDATE orchestration_runs SET plan_json = '{}'");  // the frozen plan is passed in, not read
  const auto running = attempt("reader", 1, "running", ", session_id", ", 's1'");
  attest("reader", "s1", "'succeeded', '{}', NULL, 0, 1, 0, 0");
  // The attestation is positive, but the node's access is none. That must be an error instead of
  // an empty result, since the proof is accepted on read-only authority.
  auto node = *json::parse(R"({"id":"reader","kind":"agent_task","workspace":{"access":"none"}})");
  auto outcome = in_transaction(
      [&](storage::Connection& c) { return apply_available_success_proof(c, run(), running, node, 900); });
  EXPECT_THAT(outcome, HasError("Database error: Invalid orchestration request: V2 agent success proof requires "
                                "read-only workspace authority for reader"));
  EXPECT_EQ(last_event_seq("r1"), 0);
}

TEST(StepOutcomeMatches, ComparesOnlyWhatTheCompletionCarries) {
  OrchestrationStepAttempt stored;
  stored.session_id = "s1";
  stored.output = *json::parse(R"({"a":1,"b":2})");
  stored.cost_usd = 0.5;
  stored.input_tokens = 3;
  stored.output_tokens = 4;
  // Builds a completion from defaults plus the single change made by the callback, so each check
  // isolates one field.
  auto with = [](auto&& set) {
    BackendStepCompletion completion;
    set(completion);
    return completion;
  };
  // An empty completion matches whatever is stored, because absent fields are not compared.
  EXPECT_TRUE(step_outcome_matches(stored, {}));
  EXPECT_TRUE(step_outcome_matches(stored, with([](auto& c) { c.cost_usd = 0.5; })));
  // Member order does not matter in this comparison, unlike in the completion binding, where it
  // changes the digest.
  EXPECT_TRUE(step_outcome_matches(stored, with([](auto& c) { c.output = *json::parse(R"({"b":2,"a":1})"); })));
  // An empty error is still a carried error, and the stored attempt has none.
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.error = ""; })));
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.session_id = "s2"; })));
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.branch = "b"; })));
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.output_tokens = 5; })));
  // The number type counts: 1.0 does not match a stored 1.
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.output = *json::parse(R"({"a":1.0,"b":2})"); })));
  // A stored cost that is unknown must not match a completion that states one.
  stored.cost_usd.reset();
  EXPECT_FALSE(step_outcome_matches(stored, with([](auto& c) { c.cost_usd = 0.5; })));
}

}  // namespace
}  // namespace qz::orchestration
