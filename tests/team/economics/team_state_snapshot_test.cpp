// The runtime controller's starting values, the runtime sub-record derived
// from it, the limiter's suggested cap, and the snapshot's JSON form.

#include "team/economics/team_state_snapshot.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace qz::team {
namespace {

TEST(TeamStateSnapshotTest, ControllerStartsFromTheStoredCapAndMultiplier) {
  struct Case {
    std::uint64_t cap, requested;
    std::uint64_t model_turn_cap, requested_multiplier, recommended, evidence_max, parallelism, available;
  };
  // A zero cap and a zero request are both raised to 1. Cap 1 with a request of 5 keeps 5 as the
  // request but holds the recommended and evidence multipliers to 1, while 5/5 starts at 2 and 3,
  // just as 5/3 does.
  for (const Case& c : {Case{5, 3, 5, 3, 2, 3, 1, 3}, Case{0, 0, 1, 1, 1, 1, 0, 1}, Case{1, 5, 1, 5, 1, 1, 0, 1},
                        Case{5, 5, 5, 5, 2, 3, 1, 3}}) {
    const TeamRuntimeStatus status =
        build_team_runtime_status(new_team_runtime_controller("lead", c.cap, c.requested, true));
    SCOPED_TRACE(::testing::Message() << c.cap << "/" << c.requested);
    EXPECT_EQ(status.concurrency.model_turn_cap, c.model_turn_cap);
    EXPECT_EQ(status.adaptive.requested_multiplier, c.requested_multiplier);
    EXPECT_EQ(status.adaptive.recommended_multiplier, c.recommended);
    EXPECT_EQ(status.adaptive.evidence_max_multiplier, c.evidence_max);
    EXPECT_EQ(status.economics.evidence_max_multiplier, c.evidence_max);
    EXPECT_EQ(status.concurrency.worker_parallelism_limit, c.parallelism);
    // With nothing running, the free slots equal the evidence maximum and not the turn cap: 5/5
    // has a cap of 5 but offers 3.
    EXPECT_EQ(status.concurrency.available_slots, c.available);
    EXPECT_EQ(status.adaptive.reason, "lazy start; waiting for ready DAG work");
    EXPECT_EQ(status.economics.reason, "waiting for a Team plan before evaluating economic fan-out");
    EXPECT_EQ(status.adaptive.evidence_state, "no_plan");
    EXPECT_EQ(status.phase, "planning");
    EXPECT_EQ(status.cancellation, "active");
  }
}

TEST(TeamStateSnapshotTest, RuntimeStatusDerivations) {
  TeamRuntimeState runtime = new_team_runtime_controller("lead", 4, 5, true);
  runtime.evidence_max_multiplier = 5;
  // Three root turns and two native children fill five places against a turn cap of 4. A plain
  // unsigned subtraction would wrap to a huge count here, so the free slots must stop at zero.
  runtime.active_root_turns = {"a", "b", "c"};
  runtime.active_native_children = {{"a", "t1"}, {"b", "t2"}};
  TeamRuntimeStatus status = build_team_runtime_status(runtime);
  EXPECT_EQ(status.concurrency.occupied_slots, 5u);
  EXPECT_EQ(status.concurrency.available_slots, 0u);  // never negative

  struct Quota {
    std::optional<double> percent;
    bool pressure;
  };
  // The threshold is inclusive: 80.0 is already pressure, 79.9 is not. An unknown percentage
  // counts as no pressure.
  for (const Quota& q : {Quota{80.0, true}, Quota{79.9, false}, Quota{std::nullopt, false}}) {
    runtime.account_used_percent = q.percent;
    EXPECT_EQ(build_team_runtime_status(runtime).adaptive.quota_pressure, q.pressure);
  }

  // From 10 to 20 percent in 60,000 ms is 10 points a minute, so the 80 points left last 8
  // minutes.
  runtime.quota_samples = {{0, 10.0}, {60000, 20.0}};
  // Token samples are running totals, so the burn comes from their difference: 3000 tokens in half
  // a minute is 6000 a minute.
  runtime.token_samples = {{0, 1000}, {30000, 4000}};
  status = build_team_runtime_status(runtime);
  EXPECT_EQ(status.usage.forecast_minutes_to_limit, std::optional<std::uint64_t>(8));
  EXPECT_EQ(status.usage.burn_tokens_per_minute, std::optional<double>(6000.0));
  // There is no forecast when the limit is already reached, when usage falls, or when a single
  // sample gives no elapsed time.
  for (const auto& samples : {std::deque<std::pair<std::int64_t, double>>{{0, 10.0}, {60000, 100.0}},
                              std::deque<std::pair<std::int64_t, double>>{{0, 30.0}, {60000, 20.0}},
                              std::deque<std::pair<std::int64_t, double>>{{0, 30.0}}}) {
    runtime.quota_samples = samples;
    EXPECT_EQ(build_team_runtime_status(runtime).usage.forecast_minutes_to_limit, std::nullopt);
  }
  runtime.token_samples = {{0, 1000}};
  EXPECT_EQ(build_team_runtime_status(runtime).usage.burn_tokens_per_minute, std::nullopt);

  // Per-member usage in session order, with totals.
  runtime.member_usage["w2"].input_tokens = 5;
  runtime.member_usage["w1"].input_tokens = 7;
  status = build_team_runtime_status(runtime);
  ASSERT_EQ(status.usage.members.size(), 2u);
  // w2 was recorded before w1, so finding w1 at the front shows that the order comes from the
  // session id and not from insertion.
  EXPECT_EQ(status.usage.members[0].session_id, "w1");
  EXPECT_EQ(status.usage.input_tokens, 12u);
}

TEST(TeamStateSnapshotTest, SuggestedCap) {
  struct Case {
    std::uint32_t cap;
    std::uint64_t attempts, failures, latency;
    std::uint32_t suggested;
  };
  // Nothing changes below 10 attempts, however bad the figures. With 10, five failures halve 8 to
  // 4 and three failures cut it to 6, as does a latency of 5000 but not 4999. Small caps do not
  // reach zero: 1 stays 1, and 2 stays 2 where three quarters would be 1.5.
  for (const Case& c : {Case{8, 9, 9, 9000, 8}, Case{8, 10, 5, 0, 4}, Case{8, 10, 3, 0, 6}, Case{8, 10, 0, 5000, 6},
                        Case{8, 10, 0, 4999, 8}, Case{1, 100, 100, 9000, 1}, Case{2, 10, 3, 0, 2}}) {
    EXPECT_EQ(suggested_injection_cap(c.cap, c.attempts, c.failures, c.latency), c.suggested)
        << c.cap << " " << c.attempts << " " << c.failures << " " << c.latency;
  }
}

TEST(TeamStateSnapshotTest, SnapshotJsonLeavesOutAMissingRuntime) {
  TeamRunEntrySeed seed;
  seed.run_id = "tr-1";
  seed.lead_session_id = "lead";
  // The second "w1" is dropped by session id and the first entry wins, so the JSON below shows two
  // members and the name "Worker 1".
  seed.members = {{"lead", 0, "lead", "Lead"}, {"w1", 1, "worker", "Worker 1"}, {"w1", 2, "worker", "Again"}};
  seed.joined_at_ms = 42;
  TeamRunState run = new_team_run_entry(seed);
  // Seen from 7'200'001, the last delivery is exactly an hour old and still counts, while the one
  // a millisecond earlier does not; hence usedLastHour is 1.
  run.coordinator.delivery_times = {0, 3'600'000, 3'600'001};
  run.coordinator.delivery_attempts = 3;
  // The average divides by attempts and truncates: 10 ms over 3 attempts gives 3.
  run.coordinator.delivery_latency_total_ms = 10;
  TeamTask task;
  task.label = "t1";
  task.files = {"src/a.cpp"};
  run.coordinator.tasks.push_back(task);

  TeamStateSnapshot snapshot = build_team_state_snapshot(run, 7'200'001);
  // The whole text is compared, so the key order is part of what is checked. With no runtime set,
  // its key is absent rather than null.
  EXPECT_EQ(json::encode_text(snapshot),
            R"({"runId":"tr-1","leadSessionId":"lead","mode":"strict","paused":false,"degraded":false,"members":[)"
            R"({"sessionId":"lead","name":"Lead","slot":0,"role":"lead","status":"idle","currentTask":null,)"
            R"("violationsOnCurrent":0,"uncoordinated":false,"lastActivityMs":42,"lastItemActivityMs":42},)"
            R"({"sessionId":"w1","name":"Worker 1","slot":1,"role":"worker","status":"idle","currentTask":null,)"
            R"("violationsOnCurrent":0,"uncoordinated":false,"lastActivityMs":42,"lastItemActivityMs":42}],)"
            R"("tasks":[{"label":"t1","title":"","goal":"","files":["src/a.cpp"],"dependsOn":[],"waveIndex":0,)"
            R"("status":"todo","assigned":null,"summary":null,"assignmentGeneration":0}],"claims":[],)"
            R"("injection":{"usedLastHour":1,"capPerHour":30,"breakerTripped":false,"deliveryAttempts":3,)"
            R"("deliverySuccesses":0,"deliveryFailures":0,"averageDeliveryLatencyMs":3,"suggestedCapPerHour":30}})");

  snapshot.runtime = json::encode(build_team_runtime_status(run.runtime));
  auto parsed = json::parse(json::encode_text(snapshot));
  ASSERT_TRUE(parsed.has_value());
  const json::Value* economics = parsed->find("runtime")->find("economics");
  ASSERT_NE(economics, nullptr);
  // Inside the runtime record an unset value is written as null, so the key must exist for this
  // lookup to give a value to test.
  EXPECT_TRUE(economics->find("oneX")->is_null());
  EXPECT_TRUE(economics->find("workloadShape")->is_null());
  EXPECT_EQ(*parsed->find("runtime")->find("observability")->find("reworkBudgetExceeded"), json::Value(false));
}

}  // namespace
}  // namespace qz::team
