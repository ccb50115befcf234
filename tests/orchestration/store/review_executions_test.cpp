/*
 * Follows a review request through its stored execution: reserving a gate yields a new id, the
 * dispatch is marked by the session that reserved it, and the execution then ends in completion or
 * failure. Reserving a completed request again yields the stored JSON instead of an id, which is
 * why the result is a variant. The last tests check which gate of a frozen plan a writer may use,
 * first through the database and then on a run built in memory.
 */
#include "orchestration/store/review_executions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

// Writer w of run r is reviewed by the read-only gate rv before merge m.
class ReviewExecutions : public testing::StoreDatabase {
 protected:
  // The eligibility tests depend on both parts of this plan: the nodes give kind and access, the
  // snapshot edges give the order w, rv, m. The last two arguments of seed_attempt are a column
  // fragment and its value fragment, each with a leading comma.
  ReviewExecutions() {
    seed_run("r", "running",
             R"({"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"access":"write"}},)"
             R"({"id":"rv","kind":"review_gate","workspace":{"access":"read_only"}},{"id":"m","kind":"merge"}],)"
             R"("definitionSnapshot":{"edges":[{"from":"w","to":"rv"},{"from":"rv","to":"m"}]}})");
    seed_attempt("r", "w", 1, "running", ", budget_admitted_at", ", 1");
  }
  // Run, writer, attempt and gate stay fixed, matching the seeded rows. Two calls with default
  // arguments therefore give the same request, and a test varies just the session or the target
  // branch.
  static ReviewRequest request(std::string session = "s1", std::string branch = "main") {
    return {"r", "w", 1, "rv", std::move(session), "src", "tgt", std::move(branch)};
  }
  Result<ReviewExecutionReservation> reserve(const ReviewRequest& r) {
    return reserve_review_execution(*database_, r, clock_);
  }
  // Returns an id only for a fresh reservation. An error or a replayed JSON result gives an empty
  // string; the expectation records an error but does not stop the calling test.
  std::string reserve_new(const ReviewRequest& r) {
    auto reserved = reserve(r);
    EXPECT_THAT(reserved, IsOk());
    return reserved && std::holds_alternative<std::string>(*reserved) ? std::get<std::string>(*reserved) : "";
  }
};

TEST_F(ReviewExecutions, OneExecutionPerExactRequestAnsweredFromItsRecord) {
  const std::string id = reserve_new(request());
  // While the first execution is pending, the identical request is refused rather than handed the
  // same id again.
  EXPECT_THAT(reserve(request()), HasError(std::string(kRefused) + "review gate has an unfinished execution; "
                                                                   "recovery must settle it before retry"));
  ASSERT_THAT(complete_review_execution(*database_, id, json::Object{{"success", true}}, clock_), IsOk());
  // The session is not part of what makes a request the same: s-other receives the result that was
  // stored for s1.
  auto replay = reserve(request("s-other"));
  ASSERT_THAT(replay, IsOk());
  ASSERT_TRUE(std::holds_alternative<json::Value>(*replay));
  EXPECT_EQ(json::to_string(std::get<json::Value>(*replay)), R"({"success":true})");
  // A completed record is final, so a late failure report is refused instead of replacing the
  // result.
  EXPECT_THAT(record_review_execution_failure(*database_, id, "late", std::nullopt, clock_),
              HasError(std::string(kRefused) + "review execution reservation is no longer pending failure"));

  const std::string other = reserve_new(request("s2", "release"));  // another target branch: a new request
  ASSERT_THAT(record_review_execution_failure(*database_, other, "boom", std::nullopt, clock_), IsOk());
  // The same holds the other way round: a failed record cannot be completed afterwards.
  EXPECT_THAT(complete_review_execution(*database_, other, json::Object{}, clock_),
              HasError(std::string(kRefused) + "review execution reservation is no longer pending completion"));
  // A failure uses the gate up for this request. Asking again starts no second execution, and the
  // refusal repeats the stored message "boom".
  EXPECT_THAT(reserve(request("s2", "release")),
              HasError(std::string(kRefused) + "review gate was already consumed by a failed execution: boom"));
  // True means that the execution has ended, even though it ended in failure. The proof is bound
  // to the reserving session, so s1 gets an error here rather than false.
  EXPECT_THAT(read_terminal_review_proof(*database_, other, "s2"), HasValue(true));
  EXPECT_THAT(read_terminal_review_proof(*database_, other, "s1"),
              HasError(std::string(kRefused) + "review execution " + other + " is not bound to private session s1"));

  sql("UPDATE orchestration_runs SET status = 'paused'");  // refused before the record is looked at
  EXPECT_THAT(reserve(request("s3")), ::qz::testing::HasErrorContaining("command gate requires a running run"));
}

TEST_F(ReviewExecutions, DispatchIntentIsKeptOnceAndReleasedOnlyByItsSession) {
  const std::string id = reserve_new(request());
  // Nothing has been dispatched yet, so even the owning session has no intent to release.
  EXPECT_THAT(release_review_dispatch_intent(*database_, id, "s1"),
              HasError(std::string(kRefused) + "review dispatch intent is no longer releasable by this session"));
  EXPECT_THAT(
      mark_review_execution_dispatched(*database_, id, "s2", clock_),
      HasError(std::string(kRefused) + "review execution reservation is no longer dispatchable by this session"));
  ASSERT_THAT(mark_review_execution_dispatched(*database_, id, "s1", clock_), IsOk());
  // The second mark comes at 5005 and is accepted, but the stored time must stay at the 5000 of
  // the first one.
  clock_.advance(std::chrono::milliseconds(5));
  ASSERT_THAT(mark_review_execution_dispatched(*database_, id, "s1", clock_), IsOk());
  EXPECT_EQ(text("SELECT dispatched_at FROM orchestration_review_executions"), "5000");
  auto reserved = find_reserved_review_execution_for_session(*database_, "s1");
  ASSERT_THAT(reserved, IsOk());
  ASSERT_TRUE(reserved->has_value());
  EXPECT_EQ((*reserved)->dispatched_at, 5000);
  // Releasing clears dispatched_at but keeps the row, since the proof read below still finds the
  // execution and reports false for not ended.
  ASSERT_THAT(release_review_dispatch_intent(*database_, id, "s1"), IsOk());
  EXPECT_EQ(text("SELECT COALESCE(dispatched_at, 'none') FROM orchestration_review_executions"), "none");
  EXPECT_THAT(read_terminal_review_proof(*database_, id, "s1"), HasValue(false));
}

TEST_F(ReviewExecutions, OnlyAnEligibleReadOnlyReviewGateOfAV2PlanResolves) {
  // Node m exists and lies downstream of the writer, but it is a merge and not a review gate.
  auto wrong_gate = request();
  wrong_gate.gate_id = "m";
  EXPECT_THAT(reserve(wrong_gate), HasError(std::string(kRefused) +
                                            "review gate m is not an eligible frozen pre-merge frontier for writer w"));
  // This plan has no schemaVersion, so the request is refused for the plan's form before the gate
  // matters.
  sql("UPDATE orchestration_runs SET plan_json = '{\"nodes\":[]}'");
  EXPECT_THAT(reserve(request()), ::qz::testing::HasErrorContaining("requires a frozen V2 plan"));
}

// The writer may hand its review to a read-only review gate it reaches, also
// past other read-only nodes or gates and beside work that does not descend
// from it; only another writer between them takes the gate away.
TEST_F(ReviewExecutions, AGateTheWriterReachesWithNoWriterBetweenIsEligible) {
  struct Case {
    const char* name;
    const char* edges;
    bool eligible;
  };
  const Case cases[] = {
      {"right after the writer", R"({"from":"w","to":"rv"})", true},
      {"past a read-only node", R"({"from":"w","to":"x"},{"from":"x","to":"rv"})", true},
      {"past a command gate", R"({"from":"w","to":"c"},{"from":"c","to":"rv"})", true},
      {"also fed by a writer beside it", R"({"from":"w","to":"rv"},{"from":"w2","to":"rv"})", true},
      {"also fed by a node beside it", R"({"from":"w","to":"rv"},{"from":"x","to":"rv"})", true},
      {"past a second writer", R"({"from":"w","to":"w2"},{"from":"w2","to":"rv"})", false},
      {"upstream of the writer", R"({"from":"rv","to":"w"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchestrationRun run;
    // The five nodes are the same in each case and only the edges change. Compare w to rv with w2
    // to rv, where w2 merely stands beside the writer and rv stays eligible, with w to w2 to rv,
    // where a second writer lies on the path and the gate is refused.
    auto plan = json::parse(std::string(
        R"({"schemaVersion":2,"nodes":[{"id":"w","kind":"agent_task","workspace":{"access":"write"}},)"
        R"({"id":"w2","kind":"agent_task","workspace":{"access":"write"}},)"
        R"({"id":"x","kind":"agent_task","workspace":{"access":"read_only"}},)"
        R"({"id":"c","kind":"command_gate","workspace":{"access":"read_only"}},)"
        R"({"id":"rv","kind":"review_gate","workspace":{"access":"read_only"}}],)"
        R"("definitionSnapshot":{"edges":[)") + c.edges + "]}}");
    ASSERT_TRUE(plan.has_value());
    run.plan = std::move(*plan);
    // Works on the run value alone, so these cases need no seeded rows.
    auto resolved = resolve_private_review_gate(run, "w", "rv");
    if (c.eligible) {
      EXPECT_THAT(resolved, IsOk());
    } else {
      EXPECT_THAT(resolved, HasError(std::string(kRefused) +
                                     "review gate rv is not an eligible frozen pre-merge frontier for writer w"));
    }
  }
}

}  // namespace
}  // namespace qz::orchestration
