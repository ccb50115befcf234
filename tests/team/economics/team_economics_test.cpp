// Economic fan-out from evidence: the workload fingerprint's invariances,
// the cohort chosen, the promotion and rejection lines with their figures,
// the serial guard, the locks on unusable rows, the live downgrade, and the
// refresh's measured fields and controller clamps.

#include "team/economics/team_economics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "team/economics/team_economic_refresh.hpp"

namespace qz::team {
namespace {

using storage::TeamEconomicBenchmarkRecord;
using storage::WorkloadShape;

// T2 depends on T1 but both sit in wave 0, and the board still counts as parallel: the shape
// follows the waves, not the dependencies. One task of the two is accepted, which gives the 1 of 2
// criteria expected below.
std::vector<TeamWorkloadItem> board() {
  return {{"T1", "Api", "Build it", {"src/a", "src/b"}, {}, 0, true},
          {"T2", "Docs", "Write it", {"docs/**"}, {"T1"}, 0, false}};
}

TEST(TeamWorkloadFingerprint, IgnoresOrderRepeatsAndSpacesButNotWaves) {
  auto base = compute_workload_fingerprint(board());
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(base->fingerprint.starts_with("sha256:"));
  // The prefix "sha256:" takes 7 characters and the digest 64 hex digits, 71 together.
  EXPECT_EQ(base->fingerprint.size(), 71u);
  EXPECT_EQ(base->total_criteria, 2u);
  EXPECT_EQ(base->accepted_criteria, 1u);
  EXPECT_EQ(base->shape, WorkloadShape::kParallel);

  auto shuffled = board();
  // After the swap index 0 is T2 and index 1 is T1, so the repeated files belong to T1 and the
  // padded title, which ends in a no-break space, to T2.
  std::swap(shuffled[0], shuffled[1]);
  shuffled[1].files = {"src/b", "src/a", "src/b"};
  shuffled[0].title = "  Docs\u00a0";
  EXPECT_EQ(compute_workload_fingerprint(shuffled)->fingerprint, base->fingerprint);

  auto moved = board();
  // Each wave now holds a single task, so nothing can run side by side. The wave is part of the
  // fingerprint, hence the new value.
  moved[1].wave_index = 1;
  auto serial = compute_workload_fingerprint(moved);
  EXPECT_NE(serial->fingerprint, base->fingerprint);
  EXPECT_EQ(serial->shape, WorkloadShape::kSerial);
  EXPECT_FALSE(compute_workload_fingerprint({}).has_value());
}

// Builds a row that is usable as it stands: all ten criteria accepted, the same diff throughout
// and no turn with unknown usage. The cases spoil one field at a time.
TeamEconomicBenchmarkRecord row(std::string cohort, std::uint64_t multiplier, std::uint64_t elapsed_ms,
                                std::uint64_t tokens, std::optional<double> credits, std::int64_t created_at = 1,
                                const std::string& fingerprint = "sha256:w") {
  TeamEconomicBenchmarkRecord r;
  // Has to come before the next line, which moves the cohort name away. Cohort "c" at 3x becomes
  // "c3".
  r.id = cohort + std::to_string(multiplier);
  r.cohort_id = std::move(cohort);
  r.workload_fingerprint = fingerprint;
  r.committed_diff_fingerprint = "diff";
  r.multiplier = multiplier;
  r.workload_shape = WorkloadShape::kParallel;
  r.accepted_criteria = r.total_criteria = 10;
  r.elapsed_ms = elapsed_ms;
  r.model_turns = 5;
  r.known_tokens = tokens;
  r.credits_spent = credits;
  r.created_at = created_at;
  return r;
}

// 3x at 2.0 criteria/min (300,000 ms for 10), 5x at 2.6.
std::vector<TeamEconomicBenchmarkRecord> cohort(std::string id, std::optional<double> five_credits,
                                                std::int64_t created_at = 1) {
  // Against the 3x row, 5x costs 110 tokens to 100, and 11 credits to 10 when five_credits is
  // 11.0: plus 10 percent either way. Without five_credits only the 5x row lacks credits, which
  // forces the comparison onto tokens.
  return {row(id, 1, 600'000, 100, 9.0, created_at), row(id, 3, 300'000, 100, 10.0, created_at),
          row(id, 5, 230'769, 110, five_credits, created_at)};
}

TEST(TeamEconomicFanOut, DecidesFromTheNewestCompleteCohort) {
  const TeamWorkloadSummary parallel{"sha256:w", 10, 0, WorkloadShape::kParallel};
  struct Case {
    std::string name;
    std::uint64_t requested;
    std::vector<TeamEconomicBenchmarkRecord> rows;
    std::string state;
    std::uint64_t cap;
    std::string reason;
  };
  auto unknown_usage = cohort("c", 11.0);
  // Index 2 is the 5x row. The cohort stays complete and comparable, so the result is an invalid
  // benchmark and not a wait for one.
  unknown_usage[2].unknown_usage_turns = 1;
  auto other_shape = cohort("c", 11.0);
  for (auto& r : other_shape) r.workload_shape = WorkloadShape::kSerial;
  auto four_x = cohort("c", 11.0);
  // Turning 5x into 4x leaves the cohort without a 5x row, so it stays incomplete even when 4x is
  // what was requested.
  four_x[2].multiplier = 4;
  auto slower = cohort("c", 11.0);
  // Ten criteria in 400,000 ms are 1.5 a minute, 25 percent below the 2.0 of the 3x row.
  slower[2].elapsed_ms = 400'000;
  // Cohort "a" alone would promote. Cohort "b" is newer, at 9 against 5, and spends 30 credits to
  // the 10 of 3x, so its plus 200 percent decides.
  auto two = cohort("a", 11.0, 5);
  for (auto& r : cohort("b", 30.0, 9)) two.push_back(r);
  const std::string promoted = "5x promoted: +30.0% accepted criteria/min versus 3x, versus +10.0% provider_credits";
  const std::vector<Case> cases{
      {"credits", 5, cohort("c", 11.0), "promoted", 5, promoted},
      {"tokens when credits are missing", 5, cohort("c", std::nullopt), "promoted", 5,
       "5x promoted: +30.0% accepted criteria/min versus 3x, versus +10.0% known_tokens"},
      {"requested 1 caps it", 1, cohort("c", 11.0), "promoted", 1, promoted},
      {"slower 5x", 5, slower, "rejected", 3,
       "5x rejected: -25.0% accepted criteria/min versus 3x, versus +10.0% provider_credits"},
      {"newest cohort wins", 5, two, "rejected", 3,
       "5x rejected: +30.0% accepted criteria/min versus 3x, versus +200.0% provider_credits"},
      {"unknown usage", 5, unknown_usage, "invalid_benchmark", 3,
       "5x locked: benchmark rows are incomplete, contain unknown usage/duplicates, or produced different committed "
       "diffs"},
      {"other shape", 5, other_shape, "awaiting_benchmark", 3,
       "5x locked: waiting for one comparable 1x/3x/5x benchmark cohort"},
      {"4x never completes", 4, four_x, "awaiting_benchmark", 3,
       "5x locked: waiting for one comparable 1x/3x/5x benchmark cohort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TeamEconomicsStatus decision = evaluate_economic_fan_out(c.requested, parallel, c.rows);
    EXPECT_EQ(decision.evidence_state, c.state);
    EXPECT_EQ(decision.evidence_max_multiplier, c.cap);
    EXPECT_EQ(decision.reason, c.reason);
    // Eligibility follows the evidence and not the cap: a request for 1x is capped at 1 and still
    // counts as promoted.
    EXPECT_EQ(decision.promotion_eligible, c.state == "promoted");
  }
  const TeamEconomicsStatus no_plan = evaluate_economic_fan_out(5, std::nullopt, {});
  EXPECT_EQ(no_plan.evidence_state, "no_plan");
  EXPECT_EQ(no_plan.evidence_max_multiplier, 3u);
}

TEST(TeamEconomicFanOut, SerialWorkloadsAreHeldAtTwo) {
  const TeamWorkloadSummary serial{"sha256:w", 10, 0, WorkloadShape::kSerial};
  // Without credits on the 5x row the overhead is taken from tokens: 110 against 100 is within the
  // 15 percent limit, and 120 is above it.
  auto rows = cohort("c", std::nullopt);
  for (auto& r : rows) r.workload_shape = WorkloadShape::kSerial;
  rows[2].known_tokens = 110;
  auto within = evaluate_economic_fan_out(5, serial, rows);
  EXPECT_EQ(within.reason, "serial DAG held at 2x; measured 5x usage overhead is 10.0% (limit 15%)");
  EXPECT_EQ(within.serial_usage_within_budget, true);
  rows[2].known_tokens = 120;
  auto above = evaluate_economic_fan_out(5, serial, rows);
  EXPECT_EQ(above.reason, "serial DAG held at 2x; measured 5x usage overhead is 20.0% and exceeds the 15% limit");
  EXPECT_EQ(above.evidence_state, "serial_guard");
  EXPECT_EQ(above.evidence_max_multiplier, 2u);
  // The guard needs no benchmark. Without rows the reason just has no measured overhead to quote.
  EXPECT_EQ(evaluate_economic_fan_out(5, serial, {}).reason,
            "serial DAG: one worker is sufficient; 5x cannot shorten its critical path");
}

TEST(TeamEconomicFanOut, LiveThroughputMustBeatTheThreeXBaseline) {
  const TeamWorkloadSummary parallel{"sha256:w", 10, 0, WorkloadShape::kParallel};
  // The baseline comes from the cohort's 3x row, ten criteria in five minutes.
  const TeamEconomicsStatus promoted = evaluate_economic_fan_out(5, parallel, cohort("c", 11.0));
  // Equal to the baseline (2.0/min) is not enough.
  auto equal = apply_live_downgrade(promoted, 4, 120'000);
  // Four criteria in 120,000 ms are exactly 2.0 a minute, a tie, and a tie loses the promotion.
  EXPECT_EQ(equal.evidence_state, "rejected");
  EXPECT_EQ(equal.evidence_max_multiplier, 3u);
  EXPECT_EQ(equal.reason,
            "5x downgraded: live acceptance throughput 2.00/min does not beat the comparable 3x baseline 2.00/min");
  // Five in the same two minutes are 2.5 a minute, which beats the baseline.
  EXPECT_EQ(apply_live_downgrade(promoted, 5, 120'000).evidence_state, "promoted");
  // Nothing accepted yet, before the 3x run's time: too early to judge.
  EXPECT_EQ(apply_live_downgrade(promoted, 0, 100'000).evidence_state, "promoted");
  // The 3x run took 300,000 ms in all. Once that time is reached with nothing accepted, the grace
  // ends, and the limit itself already counts.
  EXPECT_EQ(apply_live_downgrade(promoted, 0, 300'000).evidence_state, "rejected");
}

TEST(TeamEconomicRefresh, MeasuredFieldsAndControllerClamps) {
  team::TeamAcceptanceMetrics metrics;
  metrics.accepted_criteria = 10;
  metrics.total_criteria = 12;
  metrics.elapsed_ms = 120'000;
  metrics.known_tokens = 500;
  metrics.credits_spent = 0.0;
  auto built = build_team_economics({}, metrics);
  EXPECT_EQ(built.criteria_per_minute, 5.0);
  EXPECT_EQ(built.credits_spent, 0.0);
  // Zero credits is a known amount and is kept, but a ratio over it would divide by zero, so that
  // field stays empty.
  EXPECT_FALSE(built.criteria_per_credit.has_value());
  EXPECT_EQ(built.known_tokens_per_criterion, 50.0);
  // One turn of unknown usage makes the token total incomplete, so the figure per criterion is
  // withheld even though 500 tokens are known.
  metrics.unknown_usage_turns = 1;
  metrics.elapsed_ms = 0;
  built = build_team_economics({}, metrics);
  EXPECT_FALSE(built.known_tokens_per_criterion.has_value());
  EXPECT_FALSE(built.criteria_per_minute.has_value());

  struct Case {
    std::uint64_t cap, requested, evidence, want_evidence, want_parallelism;
  };
  // The smallest of cap, request and evidence wins, but never less than 1: 5, 5, 3 give 3, and 5,
  // 3, 0 give 1. Worker parallelism ends one below it, at 2 and 0.
  for (const Case& c : {Case{5, 5, 3, 3, 2}, Case{5, 3, 0, 1, 0}, Case{2, 5, 5, 2, 1}}) {
    TeamRuntimeState runtime;
    runtime.model_turn_cap = c.cap;
    runtime.requested_multiplier = c.requested;
    // This value and the parallelism of 4 start above each expected result, so a clamp that left
    // them alone would show.
    runtime.recommended_multiplier = 5;
    runtime.worker_parallelism_limit = 4;
    clamp_team_controller(runtime, c.evidence);
    EXPECT_EQ(runtime.evidence_max_multiplier, c.want_evidence);
    EXPECT_EQ(runtime.recommended_multiplier, c.want_evidence);
    EXPECT_EQ(runtime.worker_parallelism_limit, c.want_parallelism);
  }
}

}  // namespace
}  // namespace qz::team
