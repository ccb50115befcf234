// The durable guards of a managed session on a real store: which run and
// attempt states admit a prompt, which admit binding a session, and the
// deadline a version 2 run's duration budget puts on a prompt.

#include "orchestration/managed/dispatch_guards.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../store/store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration::managed {
namespace dispatch_guards_test {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;

// Already in canonical lower-case form; the last check of the first test passes the same id in
// braces and upper case to show that the two compare equal.
constexpr const char* kWriter = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Serves as a binding that differs from the session asking to send, so that the attempt is active
// but belongs to someone else.
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";
// The plan carries no schemaVersion and the seeded run gets no budget here, so a prompt admitted
// under it has no deadline. The second test turns the same plan into a version 2 plan in place.
constexpr const char* kPlan = R"({"edges":[],"nodes":[{"id":"write","kind":"agent_task","acceptanceCriteria":[],)"
                              R"("workspace":{"access":"read_only","isolation":"shared"},)"
                              R"("executor":{"agentId":"claude_code","modelId":"m","permissionProfile":"guarded"}}]})";

// Each test works on a real database through StoreDatabase and calls the guards directly, without
// a registry or a live agent, so a verdict can come only from the stored rows and the arguments.
class DispatchGuards : public testing::StoreDatabase {
 protected:
  // Run r in `run_status` with the step's attempts 1..`attempts`, the last
  // in `attempt_status` and bound to `bound`.
  void seed(const std::string& run_status, const std::string& attempt_status, int attempts = 1,
            const std::string& bound = kWriter) {
    // The case table calls this once per row under the same run id, so the rows of the previous
    // case have to go before r and its attempts are inserted again.
    sql("DELETE FROM orchestration_step_attempts; DELETE FROM orchestration_runs");
    seed_run("r", run_status, kPlan);
    // With attempts = 2 this inserts attempt 1 as failed and the line below adds attempt 2 in the
    // status under test. The owner, which names attempt 1, is then stale.
    for (int n = 1; n < attempts; ++n) seed_attempt("r", "write", n, "failed");
    // The last two arguments are spliced into the INSERT as an extra column and its value, which
    // is why both begin with a comma. Only the last attempt gets a session id.
    seed_attempt("r", "write", attempts, attempt_status, ", session_id", ", '" + bound + "'");
  }

  // Uses the system clock because started_at is compared as milliseconds since the epoch; a steady
  // clock has no such origin.
  static std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // Names attempt 1 whatever the seed creates, which is what makes a two-attempt seed a staleness
  // case.
  const OrchestrationAgentSessionOwner owner{"r", "write", 1};
};

// Both guards are run on the same seeded state, so each row shows where they differ. The prompt
// guard is the stricter one: it also wants the attempt to be running and the session to be the
// bound one.
TEST_F(DispatchGuards, PromptsAndBindingsFollowTheDurableRunAndAttempt) {
  const std::string stale = "Orchestration session attempt 1 is stale for step write; latest attempt is 2";
  struct Case {
    std::string run;
    std::string attempt;
    int attempts;
    std::string bound;
    std::string prompt_error;   // empty: admitted
    std::string binding_error;  // empty: admitted
  };
  // A verifying attempt still admits a binding but no prompt. The row with kOther passes the
  // binding guard because that guard is given no session id to compare; a stale attempt gets the
  // same text from both.
  for (const Case& c : {
           Case{"running", "running", 1, kWriter, "", ""},
           Case{"paused", "running", 1, kWriter, "Orchestration prompt dispatch requires a running run, found paused",
                "Orchestration agent session requires a running run, found paused"},
           Case{"running", "verifying", 1, kWriter,
                "Orchestration prompt dispatch requires a durably running step, found verifying", ""},
           Case{"running", "pending", 1, kWriter,
                "Orchestration prompt dispatch requires a durably running step, found pending",
                "Orchestration agent session requires an active step attempt, found pending"},
           Case{"running", "running", 1, kOther,
                std::string("Session ") + kWriter + " is not the durable binding for orchestration attempt r/write/1",
                ""},
           Case{"running", "running", 2, kWriter, stale, stale},
       }) {
    seed(c.run, c.attempt, c.attempts, c.bound);
    const std::string label = c.run + "/" + c.attempt + "/" + std::to_string(c.attempts) + "/" + c.bound;
    const auto prompt = check_prompt_dispatch(*database_, kWriter, owner);
    if (c.prompt_error.empty()) {
      ASSERT_THAT(prompt, IsOk()) << label;
      EXPECT_EQ(*prompt, std::nullopt) << label;  // no duration budget
    } else {
      EXPECT_THAT(prompt, HasError(c.prompt_error)) << label;
    }
    const auto binding = check_agent_session_attempt(*database_, owner);
    if (c.binding_error.empty()) {
      EXPECT_THAT(binding, IsOk()) << label;
    } else {
      EXPECT_THAT(binding, HasError(c.binding_error)) << label;
    }
  }

  // The last row left two attempts behind, which would make the owner stale, so the checks below
  // start from a single running attempt again.
  seed("running", "running");
  EXPECT_THAT(check_agent_session_attempt(*database_, {"r", "missing", 1}),
              HasError("Orchestration step missing does not exist in run r"));
  // The session id is compared in its canonical form.
  EXPECT_THAT(check_prompt_dispatch(*database_, "{0F8FAD5B-D9CB-469F-A165-70867728950E}", owner), IsOk());
}

// Three stages on one run: not admitted to the budget, admitted with time left, and admitted but
// out of time. Only the stored values change between the calls.
TEST_F(DispatchGuards, AVersionTwoRunAdmitsAPromptOnlyBeforeItsDurationDeadline) {
  seed("running", "running");
  const std::int64_t started = now_ms();
  // Schema version 2 together with maxDurationMs is what brings the deadline into play. The budget
  // is 600000 ms, ten minutes, counted from started_at, which is set to the time just read.
  sql("UPDATE orchestration_runs SET plan_json = json_set(plan_json, '$.schemaVersion', 2), budget_json = "
      "'{\"maxDurationMs\":600000}', started_at = " +
      std::to_string(started));
  // The run is well inside its ten minutes here, so this refusal comes from the attempt's missing
  // budget_admitted_at and not from the clock.
  EXPECT_THAT(check_prompt_dispatch(*database_, kWriter, owner),
              HasError("Database error: Invalid orchestration request: V2 prompt dispatch attempt 1 for write has no "
                       "durable budget admission"));

  // The value 1 lies long before the run's start and is accepted all the same: what counts here is
  // that an admission is recorded.
  sql("UPDATE orchestration_step_attempts SET budget_admitted_at = 1");
  const auto admitted = check_prompt_dispatch(*database_, kWriter, owner);
  ASSERT_THAT(admitted, IsOk());
  // The guard returns the deadline as an absolute time in epoch milliseconds, not as the time
  // left: a start of 1000 would give 601000.
  EXPECT_EQ(*admitted, std::optional<std::int64_t>(started + 600000));

  // Still running, but past its deadline.
  sql("UPDATE orchestration_runs SET started_at = " + std::to_string(started - 600000));
  // With the start moved back by the whole budget, the deadline equals `started`, which was read
  // earlier in this test, so the present is at or past it. The status is still running, so the
  // refusal rests on the clock.
  EXPECT_THAT(check_prompt_dispatch(*database_, kWriter, owner),
              HasError("Database error: Invalid orchestration request: V2 prompt dispatch denied because run r "
                       "reached its backend duration deadline"));
}

}  // namespace dispatch_guards_test
}  // namespace qz::orchestration::managed
