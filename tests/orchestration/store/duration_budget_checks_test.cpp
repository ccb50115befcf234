#include "orchestration/store/duration_budget_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;

constexpr std::string_view kBudget = R"({"maxDurationMs":60000})";

class DurationBudgets : public testing::StoreDatabase {
 protected:
  // A running schema-version-2 run whose frozen and durable budgets are `budget`.
  void v2_run(std::string_view id, std::string_view started_at, std::string_view budget = kBudget,
              std::string_view status = "running") {
    seed_run(id, status, R"({"schemaVersion":2,"nodes":[],"budget":)" + std::string(budget) + "}");
    sql("UPDATE orchestration_runs SET budget_json = '" + std::string(budget) +
        "', started_at = " + std::string(started_at) + " WHERE id = '" + std::string(id) + "'");
  }
  std::vector<std::string> scan(std::int64_t at) {
    time::ManualClock clock(time::from_unix_millis(at));
    auto found = scan_duration_budgets(*database_, warnings_, clock);
    EXPECT_THAT(found, IsOk());
    std::vector<std::string> ids;
    for (const auto& r : found.value_or(std::vector<TerminalizeV2BudgetInput>{})) {
      ids.push_back(r.run_id + (r.blocked_step_id ? "/" + *r.blocked_step_id : ""));
    }
    std::ranges::sort(ids);
    return ids;
  }
  void exhaustion_event(std::string_view run, std::string_view payload) {
    sql("INSERT INTO orchestration_events (run_id, seq, event_type, payload_json, created_at) VALUES ('" +
        std::string(run) + "', 1, 'run.budget_exhausted', '" + std::string(payload) + "', 1)");
  }

  DurationScanWarnings warnings_;
};

// A running run with a limit is returned once its deadline has come, and
// on every scan when it has no deadline to wait for (no start, or one past
// the timestamp range); the terminalization, not the scan, proves the
// exhaustion, so a run it will refuse is returned all the same. Runs whose
// plan or budget cannot be read are skipped and warned about once, and the
// runs beside them are still judged.
TEST_F(DurationBudgets, ScanReturnsRunsDueForTerminalizationAndSkipsWhatItCannotRead) {
  v2_run("expired", "1000");
  v2_run("fresh", "1001");
  v2_run("unstarted", "NULL");
  v2_run("overflow", "9223372036854775000");
  v2_run("other-frozen-budget", "1000");
  sql("UPDATE orchestration_runs SET plan_json = json_set(plan_json, '$.budget.maxDurationMs', 5) "
      "WHERE id = 'other-frozen-budget'");
  v2_run("text-limit", "1000", R"({"maxDurationMs":"60000"})");
  v2_run("no-limit", "1000", "{}");
  seed_run("bad-plan", "running", R"({"schemaVersion":7})");
  seed_run("legacy", "running");
  EXPECT_THAT(scan(61000), ::testing::ElementsAre("expired", "other-frozen-budget", "overflow", "unstarted"));
  EXPECT_THAT(scan(60999), ::testing::ElementsAre("overflow", "unstarted"));
  for (const char* skipped : {"text-limit", "bad-plan"}) {
    EXPECT_FALSE(warnings_.first_for(skipped)) << skipped << " was not warned about";
  }
  for (const char* judged : {"unstarted", "overflow", "other-frozen-budget", "no-limit"}) {
    EXPECT_TRUE(warnings_.first_for(judged)) << judged << " was warned about";
  }
}

TEST_F(DurationBudgets, RecoveringRunsFollowTheirDurableAuthority) {
  struct Case {
    std::string_view payload;
    bool returned;
  };
  const std::vector<Case> cases = {
      {R"({"authorityVersion":1,"kind":"duration","source":"backend_durable_budget","blockedStepId":null})", true},
      {R"({"authorityVersion":1,"kind":"duration","source":"backend_durable_budget","blockedStepId":" b "})", true},
      {R"({"authorityVersion":1.0,"kind":"duration","source":"backend_durable_budget"})", false},
      {R"({"authorityVersion":2,"kind":"duration","source":"backend_durable_budget"})", false},
      {R"({"authorityVersion":1,"kind":"cost","source":"backend_durable_budget"})", false},
      {R"({"authorityVersion":1,"kind":"duration","source":"backend_durable_budget","blockedStepId":"  "})", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "rec" + std::to_string(n++);
    v2_run(id, "1000", kBudget, "recovering");
    exhaustion_event(id, c.payload);
  }
  v2_run("rec-without-event", "1000", kBudget, "recovering");
  EXPECT_THAT(scan(2000), ::testing::ElementsAre("rec0", "rec1/b"));
}

// The watchdog keeps ticking only while a scanned run carries a duration
// limit, expired or not, or cannot be judged; runs without one, of an older
// plan, or in a status the scan does not read let it sleep.
TEST_F(DurationBudgets, ScanTellsWhetherAnyRunIsUnderWatch) {
  const auto watched = [&] {
    auto found = scan_watched_duration_budgets(*database_, warnings_, time::ManualClock(time::from_unix_millis(2000)));
    EXPECT_THAT(found, IsOk());
    return found.has_value() && found->runs_under_watch;
  };
  EXPECT_FALSE(watched());
  v2_run("no-limit", "1000", "{}");
  seed_run("legacy", "running");
  v2_run("paused", "1000", kBudget, "paused");
  v2_run("queued", "NULL", kBudget, "queued");
  v2_run("recovering-no-limit", "1000", "{}", "recovering");
  EXPECT_FALSE(watched());
  struct Case {
    std::string_view id;
    std::string_view started_at;
    std::string_view budget;
    std::string_view status;
  };
  for (const Case& c : std::vector<Case>{{"fresh", "1000", kBudget, "running"},
                                         {"recovering", "1000", kBudget, "recovering"},
                                         {"unstarted", "NULL", kBudget, "running"},
                                         {"text-limit", "1000", R"({"maxDurationMs":"60000"})", "running"}}) {
    v2_run(c.id, c.started_at, c.budget, c.status);
    EXPECT_TRUE(watched()) << c.id;
    sql("DELETE FROM orchestration_runs WHERE id = '" + std::string(c.id) + "'");
    EXPECT_FALSE(watched()) << c.id;
  }
}

TEST_F(DurationBudgets, PromptFenceBoundsTheDispatchByTheDeadline) {
  v2_run("r", "1000");
  seed_attempt("r", "a", 1, "succeeded");
  seed_attempt("r", "a", 2, "running", ", budget_admitted_at", ", 1");
  auto fence = [&](std::int64_t attempt, std::int64_t at) {
    time::ManualClock clock(time::from_unix_millis(at));
    return fence_v2_prompt_budget(*database_, "r", "a", attempt, clock);
  };
  EXPECT_THAT(fence(2, 60999), HasValue(std::optional<std::int64_t>(61000)));
  EXPECT_THAT(fence(2, 61000),
              HasError(std::string(kRefused) +
                       "V2 prompt dispatch denied because run r reached its backend duration deadline"));
  EXPECT_THAT(fence(1, 2000),
              HasError(std::string(kRefused) + "V2 prompt dispatch attempt 1 is not the latest running attempt for a"));
  sql("UPDATE orchestration_step_attempts SET budget_admitted_at = NULL");
  EXPECT_THAT(fence(2, 2000),
              HasError(std::string(kRefused) + "V2 prompt dispatch attempt 2 for a has no durable budget admission"));
  sql("UPDATE orchestration_runs SET plan_json = '{}', status = 'paused'");  // an older plan passes unchecked
  EXPECT_THAT(fence(7, 2000), HasValue(std::optional<std::int64_t>()));
}

}  // namespace
}  // namespace qz::orchestration
