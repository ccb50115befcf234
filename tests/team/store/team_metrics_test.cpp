/*
 * Exercises the team metrics store on a real SQLite file, mostly through a fixture whose totals
 * can be worked out by hand. Record calls write lock waits, verification counts and credit or
 * quota observations for a run. The read calls then combine those with the turn ledger, the tasks
 * and the run's own times. Benchmark samples take a separate route, from an upsert to a listing by
 * workload fingerprint. Each test passes its times in as plain integers, so no result depends on
 * the clock.
 */
#include "team/store/team_metrics.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "support/records_file.hpp"

namespace qz::team {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::db_error;
using ::testing::ElementsAre;
using ::qz::testing::RecordsFile;

// Run 'tr' created at 1000 and still open, with a ledger of one row of each
// kind the metrics tell apart:
//   tt-attributed  complete identity, 100 + 50 + 10 tokens, 170 reported
//   tt-unknown-id  model 'unknown', 20 + 10 tokens
//   tt-no-usage    interrupted without any usage
//   tt-rework      rework, 40 + 20 + 0 tokens
//   tt-dispatch    failed at dispatch, blank effort (not attributed)
//   tt-active      still running, no usage yet
// and three tasks of which two are done.
struct MetricsFile : RecordsFile {
  // The times matter to the tests below: the run is created at 1000 and its first turn starts at
  // 1100. Reads made at 1500 therefore see 500 ms of wall clock, and an observation at 1050 falls
  // before any model work.
  MetricsFile() {
    sql(R"sql(
      INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at)
        VALUES ('tr', 'lead', '/p', '/p', 3, 'running', 1000);
      INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, turn_kind, model,
        effort, mode, rework, status, input_tokens, output_tokens, reasoning_tokens, provider_reported_tokens,
        started_at) VALUES
        ('tt-attributed', 'tr', 'a', 'root', 'worker', 'tr:T1', 'assignment', 'm', 'high', 'standard', 0,
          'completed', 100, 50, 10, 170, 1100),
        ('tt-unknown-id', 'tr', 'b', 'root', 'worker', 'tr:T2', 'assignment', 'unknown', 'high', 'standard', 0,
          'completed', 20, 10, NULL, NULL, 1110),
        ('tt-no-usage', 'tr', 'c', 'root', 'worker', 'tr:T3', 'assignment', 'm', 'high', 'standard', 0,
          'interrupted', NULL, NULL, NULL, NULL, 1120),
        ('tt-rework', 'tr', 'a', 'root', 'worker', 'tr:T1', 'rework', 'm', 'high', 'standard', 1,
          'completed', 40, 20, 0, NULL, 1130),
        ('tt-dispatch', 'tr', 'b', 'root', 'worker', 'tr:T2', 'assignment', 'm', '', 'standard', 0,
          'dispatch_failed', NULL, NULL, NULL, NULL, 1140),
        ('tt-active', 'tr', 'd', 'root', 'lead', 'coordination', 'coordination', 'm', 'high', 'standard', 0,
          'active', NULL, NULL, NULL, NULL, 1150);
      INSERT INTO team_tasks (id, run_id, label, title, status, created_at, updated_at) VALUES
        ('tr:T1', 'tr', 'T1', 't', 'done', 1, 1), ('tr:T2', 'tr', 'T2', 't', 'done', 1, 1),
        ('tr:T3', 'tr', 'T3', 't', 'running', 1, 1);
    )sql");
  }
  // Sends a null fingerprint and an unknown shape, which do not overwrite stored ones, so a call
  // affects just the balance and quota figures.
  Result<void> observe(std::optional<double> balance, std::optional<double> quota, std::int64_t at) {
    return record_team_credit_balance(db, "tr",
                                      {.workload_fingerprint = std::nullopt,
                                       .workload_shape = storage::WorkloadShape::kUnknown,
                                       .credit_balance = balance,
                                       .quota_used_percent = quota,
                                       .observed_at = at});
  }
};

TEST(TeamMetrics, LedgerFixtureGivesTheHandComputedRuntimeMetrics) {
  MetricsFile file;
  // The flag tells whether the lock was obtained. Both waits add to the total, 30 + 20 = 50 ms,
  // but the first counts as an acquisition and the second as a timeout.
  ASSERT_THAT(record_team_lock_wait_metrics(file.db, "tr", 30, true, 1200), IsOk());
  ASSERT_THAT(record_team_lock_wait_metrics(file.db, "tr", 20, false, 1190), IsOk());
  for (const char* metric : {"run", "run", "cache_hit", "duplicate_prevented"}) {
    ASSERT_THAT(record_team_verification_metric(file.db, "tr", metric, 1300), IsOk());
  }
  // Metric names are matched exactly, so a capital letter makes an unknown one, and the counts
  // stay as they were.
  EXPECT_THAT(record_team_verification_metric(file.db, "tr", "Run", 1300),
              HasError(db_error("Unknown Team verification metric Run")));

  // Known tokens are 160 + 30 + 60 = 250, of which the 60 of rework make 24 percent. The lock wait
  // is 50 of 500 ms, or 10 percent. The dispatch failure is not attributed, yet it is not counted
  // as an unknown identity either. Unknown usage counts the interrupted turn but not the failed
  // dispatch or the turn still running.
  const TeamRuntimeMetrics expected{.run_id = "tr",
                                    .total_turns = 6,
                                    .attributed_turns = 4,
                                    .unknown_identity_turns = 1,
                                    .unknown_usage_turns = 1,
                                    .known_tokens = 250,
                                    .provider_reported_tokens = 170,
                                    .rework_tokens = 60,
                                    .rework_percent = 24.0,
                                    .lock_wait_ms = 50,
                                    .wall_clock_ms = 500,
                                    .lock_wait_percent = 10.0,
                                    .lock_acquisitions = 1,
                                    .lock_timeouts = 1,
                                    .verification_runs = 2,
                                    .verification_cache_hits = 1,
                                    .duplicate_verifications_prevented = 1};
  EXPECT_THAT(read_team_runtime_metrics(file.db, "tr", 1500), HasValue(expected));
  // The run has a single metrics row, and its time is that of the last recorded call.
  EXPECT_THAT(file.rows("SELECT updated_at FROM team_runtime_metrics"), ElementsAre("1300"));
  // The first 46 characters are enough to show the key style and the leading order.
  EXPECT_EQ(json::encode_text(expected).substr(0, 46), R"({"runId":"tr","totalTurns":6,"attributedTurns")");
}

// The turn figures are kept per run as the ledger changes, not summed at
// each read: rows finished, corrected and removed move them, and a file
// whose ledger predates the kept totals has them filled from its rows.
TEST(TeamMetrics, TurnFiguresFollowTheLedgerAndAreFilledForAnOlderFile) {
  MetricsFile file;
  // A failed read gives an empty string, so the comparison fails without reading an absent value.
  const auto figures = [&file] {
    auto read = read_team_runtime_metrics(file.db, "tr", 1500);
    EXPECT_TRUE(read.has_value());
    if (!read) return std::string();
    return fmt::format("{} {} {} {} {} {} {}", read->total_turns, read->attributed_turns,
                       read->unknown_identity_turns, read->unknown_usage_turns, read->known_tokens,
                       read->provider_reported_tokens, read->rework_tokens);
  };
  EXPECT_EQ(figures(), "6 4 1 1 250 170 60");
  // Each statement moves different figures. The interrupted turn gains usage, the unknown model
  // becomes a known one, the rework flag is cleared, and the one row with provider-reported tokens
  // goes.
  file.sql(R"sql(
    UPDATE team_turn_ledger SET status = 'completed', input_tokens = 5 WHERE id = 'tt-no-usage';
    UPDATE team_turn_ledger SET model = 'm' WHERE id = 'tt-unknown-id';
    UPDATE team_turn_ledger SET rework = 0 WHERE id = 'tt-rework';
    DELETE FROM team_turn_ledger WHERE id = 'tt-attributed';
  )sql");
  // Known tokens are now 5 + 30 + 60 = 95. Rework falls to 0 although that row's turn_kind still
  // says rework, so the flag is what decides.
  EXPECT_EQ(figures(), "5 4 0 0 95 0 0");
  file.sql("DELETE FROM team_turn_ledger");
  // Removing the remaining rows must bring every figure back to exactly zero. A remainder would
  // mean that an insert, update or delete was counted unevenly.
  EXPECT_EQ(figures(), "0 0 0 0 0 0 0");

  // An older file: the same rows, no totals and no triggers keeping them.
  MetricsFile older;
  older.sql(R"sql(
    DROP TRIGGER trg_team_turn_totals_insert;
    DROP TRIGGER trg_team_turn_totals_update;
    DROP TRIGGER trg_team_turn_totals_delete;
    DELETE FROM team_turn_totals;
  )sql");
  // The path is read before the close, and the same file is then opened afresh. Its totals table
  // is empty by now, so the figures expected after the reopening can come from nothing but the
  // ledger rows.
  const std::string path = older.dir.db_path();
  ASSERT_THAT(older.db.close(), IsOk());
  storage::Database reopened = ::qz::testing::open_records_database(path);
  auto read = read_team_runtime_metrics(reopened, "tr", 1500);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(fmt::format("{} {} {} {}", read->total_turns, read->attributed_turns, read->known_tokens,
                        read->rework_tokens),
            "6 4 250 60");
}

TEST(TeamMetrics, LedgerFixtureGivesTheHandComputedAcceptanceMetrics) {
  MetricsFile file;
  ASSERT_THAT(file.observe(10.0, 20.0, 1050), IsOk());  // before the first turn started
  ASSERT_THAT(file.observe(8.0, 35.0, 1400), IsOk());
  // Two of the three tasks are done, which gives the criteria. Credits spent are 10 - 8 = 2 and
  // quota spent is 35 - 20 = 15. model_turns is 5 here, one fewer than the total_turns the runtime
  // metrics give for the same ledger.
  const TeamAcceptanceMetrics expected{.run_id = "tr",
                                       .accepted_criteria = 2,
                                       .total_criteria = 3,
                                       .elapsed_ms = 500,
                                       .model_turns = 5,
                                       .known_tokens = 250,
                                       .unknown_usage_turns = 1,
                                       .credits_spent = 2.0,
                                       .quota_percent_spent = 15.0};
  EXPECT_THAT(read_team_acceptance_metrics(file.db, "tr", 1500), HasValue(expected));
  // A completed run lasts until its completion, whatever `now` says.
  file.sql("UPDATE team_runs SET completed_at = 1250");
  auto completed = read_team_acceptance_metrics(file.db, "tr", 99999);
  ASSERT_THAT(completed, IsOk());
  // 1250 - 1000 = 250. The late `now` would have given 98999.
  EXPECT_EQ(completed->elapsed_ms, 250u);
}

TEST(TeamMetrics, RunDurationEdges) {
  MetricsFile file;
  // One run completes 100 ms before its creation, one at the same instant, and one was created so
  // far back that its age does not fit a signed 64-bit integer.
  file.sql(R"sql(
    INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at,
      completed_at) VALUES ('backwards', 'lead', '/p', '/p', 1, 'completed', 500, 400),
      ('instant', 'lead', '/p', '/p', 1, 'completed', 500, 500),
      ('ancient', 'lead', '/p', '/p', 1, 'running', -9223372036854775807, NULL);
  )sql");
  // Gives this run a wait of 10 ms against a duration of zero, the case where a percentage would
  // divide by zero.
  ASSERT_THAT(record_team_lock_wait_metrics(file.db, "backwards", 10, true, 1), IsOk());
  for (const char* run : {"backwards", "instant"}) {
    SCOPED_TRACE(run);
    auto metrics = read_team_runtime_metrics(file.db, run, 9000);
    ASSERT_THAT(metrics, IsOk());
    // A negative duration is clamped to 0, as a wrapped unsigned value would be enormous.
    EXPECT_EQ(metrics->wall_clock_ms, 0u);
    // With nothing to divide by, a percentage is absent rather than 0. The same holds for rework
    // when there are no tokens.
    EXPECT_EQ(metrics->lock_wait_percent, std::nullopt);
    EXPECT_EQ(metrics->total_turns, 0u);
    EXPECT_EQ(metrics->rework_percent, std::nullopt);
  }
  // The subtraction saturates instead of wrapping.
  auto ancient = read_team_runtime_metrics(file.db, "ancient", 9000);
  ASSERT_THAT(ancient, IsOk());
  // 9000 + 9223372036854775807 is past the 64-bit maximum, so the result stays at that maximum.
  EXPECT_EQ(ancient->wall_clock_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // A run for which no lock wait was recorded reads as zero, not as an error.
  EXPECT_EQ(ancient->lock_acquisitions, 0u);

  // A run that does not exist is an error, unlike a run without metrics, and each reader names its
  // own step in the message.
  EXPECT_THAT(read_team_runtime_metrics(file.db, "nope", 1),
              HasError(db_error("Read Team metric epoch failed: Query returned no rows")));
  EXPECT_THAT(read_team_acceptance_metrics(file.db, "nope", 1),
              HasError(db_error("Read Team P2 epoch failed: Query returned no rows")));
}

TEST(TeamMetrics, LockWaitBoundsAndSaturation) {
  MetricsFile file;
  // The largest value an SQLite INTEGER column can hold, kept unsigned so that adding 1 does not
  // overflow.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  EXPECT_THAT(record_team_lock_wait_metrics(file.db, "tr", kMax + 1, true, 1),
              HasError(db_error("Team lock wait exceeds SQLite INTEGER")));
  // The refusal comes before any write, so not even an empty metrics row appears.
  EXPECT_TRUE(file.rows("SELECT run_id FROM team_runtime_metrics").empty());
  ASSERT_THAT(record_team_lock_wait_metrics(file.db, "tr", kMax, true, 1), IsOk());
  // The total is already at its maximum, so these 5 ms are lost, but the acquisition is still
  // counted.
  ASSERT_THAT(record_team_lock_wait_metrics(file.db, "tr", 5, true, 2), IsOk());
  auto metrics = read_team_runtime_metrics(file.db, "tr", 1500);
  ASSERT_THAT(metrics, IsOk());
  EXPECT_EQ(metrics->lock_wait_ms, kMax);
  EXPECT_EQ(metrics->lock_acquisitions, 2u);

  // Metrics belong to a row in team_runs, and the foreign key refuses a run that is not there.
  // Just the start of the message is compared, because the rest is SQLite's wording.
  auto orphan = record_team_lock_wait_metrics(file.db, "no-run", 1, true, 1);
  ASSERT_FALSE(orphan.has_value());
  EXPECT_THAT(orphan.error().display(),
              ::testing::StartsWith("Database error: Record Team lock wait failed: FOREIGN KEY"));
}

// Each case is a sequence of observations (balance, quota, time) and the
// credits and quota spent that the acceptance read gives afterwards.
TEST(TeamMetrics, EconomicObservations) {
  struct Observation {
    std::optional<double> balance;
    std::optional<double> quota;
    std::int64_t at;
  };
  struct Case {
    const char* name;
    std::vector<Observation> observations;
    std::optional<double> credits_spent;
    std::optional<double> quota_spent;
  };
  // Spending is measured from the first observation to the latest, so 10 then 7 gives 3 credits. A
  // first balance at 1100, the very moment a turn starts, is already too late to be a baseline.
  // After a rise to 12, a later 9 does not bring the figure back, although it is below the first
  // 10. One observation alone gives 0, since it is both first and latest, while a value that was
  // not observed stays absent.
  const Case cases[] = {
      {"falling balance, rising quota", {{10, 20, 1050}, {8, 35, 1400}}, 2.0, 15.0},
      {"first balance after model work began", {{10, std::nullopt, 1100}, {8, std::nullopt, 1400}}, {}, {}},
      {"balance rose once: invalid for good", {{10, std::nullopt, 1050}, {12, std::nullopt, 1200}, {9, {}, 1300}},
       {}, {}},
      {"quota fell once: invalid for good", {{std::nullopt, 30, 1050}, {std::nullopt, 20, 1200}}, {}, {}},
      {"an observation without values changes nothing",
       {{10, 20, 1050}, {std::nullopt, std::nullopt, 1200}, {7, 50, 1300}},
       3.0,
       30.0},
      {"negative zero is a balance", {{-0.0, 0, 1050}, {-0.0, 100, 1400}}, 0.0, 100.0},
      {"only one observation", {{10, 20, 1050}}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh file for each case, because an invalid measurement stays invalid for the run and
    // would spoil the cases after it.
    MetricsFile file;
    for (const Observation& o : c.observations) ASSERT_THAT(file.observe(o.balance, o.quota, o.at), IsOk());
    auto metrics = read_team_acceptance_metrics(file.db, "tr", 1500);
    ASSERT_THAT(metrics, IsOk());
    EXPECT_EQ(metrics->credits_spent, c.credits_spent);
    EXPECT_EQ(metrics->quota_percent_spent, c.quota_spent);
  }
}

TEST(TeamMetrics, EconomicObservationChecksAndWorkload) {
  MetricsFile file;
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // In the last pair both values are bad, and the balance is the one reported. NaN is listed
  // because it compares false with any bound, so a plain range check could let it through.
  const std::pair<std::optional<double>, std::optional<double>> refused_balances[] = {
      {-0.01, std::nullopt}, {nan, std::nullopt}, {inf, std::nullopt}, {-1.0, 200.0}};
  for (const auto& [balance, quota] : refused_balances) {
    EXPECT_THAT(file.observe(balance, quota, 1),
                HasError(db_error("Team credit balance must be finite and non-negative")));
  }
  for (double quota : {100.5, -0.1, nan, -inf}) {
    EXPECT_THAT(file.observe(std::nullopt, quota, 1),
                HasError(db_error("Team quota utilization must be finite and within 0..=100")));
  }
  // A refused observation leaves no row behind, not even one marked invalid.
  EXPECT_TRUE(file.rows("SELECT run_id FROM team_economic_state").empty());

  ASSERT_THAT(record_team_credit_balance(file.db, "tr",
                                         {.workload_fingerprint = "wf",
                                          .workload_shape = storage::WorkloadShape::kParallel,
                                          .credit_balance = std::nullopt,
                                          .quota_used_percent = 100.0,
                                          .observed_at = 2000}),
              IsOk());
  // This call is older, at 1500, and carries no values. It must neither blank the stored
  // fingerprint and shape nor move updated_at back from 2000.
  ASSERT_THAT(record_team_credit_balance(file.db, "tr",
                                         {.workload_fingerprint = std::nullopt,
                                          .workload_shape = storage::WorkloadShape::kUnknown,
                                          .credit_balance = std::nullopt,
                                          .quota_used_percent = std::nullopt,
                                          .observed_at = 1500}),
              IsOk());
  // The quota's validity is 0 because its first value came at 2000, after turns had started at
  // 1100, so there is no baseline to measure from.
  EXPECT_THAT(file.rows("SELECT workload_fingerprint, workload_shape, quota_measurement_valid, updated_at FROM "
                        "team_economic_state"),
              ElementsAre("wf|parallel|0|2000"));
}

// A sample that passes the checks as it stands. The samples share cohort, fingerprint and diff, so
// tests that vary just the id, time and multiplier can make them compete for one row.
TeamEconomicBenchmarkRow sample(std::string id, std::int64_t created_at, std::uint64_t multiplier = 3) {
  return {.id = std::move(id),
          .cohort_id = "cohort",
          .workload_fingerprint = "wf",
          .committed_diff_fingerprint = "diff",
          .multiplier = multiplier,
          .workload_shape = storage::WorkloadShape::kSerial,
          .accepted_criteria = 2,
          .total_criteria = 3,
          .elapsed_ms = 500,
          .model_turns = 5,
          .known_tokens = 250,
          .unknown_usage_turns = 1,
          .duplicate_full_suites = 0,
          .verification_runs = 2,
          .verification_cache_hits = 1,
          .credits_spent = 2.5,
          .created_at = created_at};
}

TEST(TeamMetrics, BenchmarkChecks) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*change)(TeamEconomicBenchmarkRow&);
    const char* error;  // nullptr: accepted
  };
  // 2^63, one above the signed 64-bit maximum. It fits the unsigned field but not an SQLite
  // INTEGER.
  constexpr std::uint64_t kTooBig = std::uint64_t{1} << 63;
  // Validity and range are refused with different messages, and a range message names the field. A
  // huge total still passes the validity check, as the 2 accepted criteria do not exceed it. A
  // cohort of one space counts as blank.
  const Case cases[] = {
      {"multiplier 2", [](auto& s) { s.multiplier = 2; }, "Invalid Team economic benchmark sample"},
      {"accepted above total", [](auto& s) { s.accepted_criteria = 4; }, "Invalid Team economic benchmark sample"},
      {"blank cohort", [](auto& s) { s.cohort_id = " "; }, "Invalid Team economic benchmark sample"},
      {"unknown shape", [](auto& s) { s.workload_shape = storage::WorkloadShape::kUnknown; },
       "Invalid Team economic benchmark sample"},
      {"no tokens", [](auto& s) { s.known_tokens = 0; }, "Invalid Team economic benchmark sample"},
      {"negative credits", [](auto& s) { s.credits_spent = -1.0; }, "Invalid Team economic benchmark sample"},
      {"infinite credits", [](auto& s) { s.credits_spent = std::numeric_limits<double>::infinity(); },
       "Invalid Team economic benchmark sample"},
      {"total too big", [](auto& s) { s.total_criteria = kTooBig; },
       "Team benchmark total criteria exceeds SQLite range"},
      {"cache hits too big", [](auto& s) { s.verification_cache_hits = kTooBig; },
       "Team benchmark verification cache hits exceeds SQLite range"},
      {"blank id, negative zero credits",
       [](auto& s) {
         // The id may be blank although the cohort may not, and -0.0 is not below zero, so this
         // sample is accepted.
         s.id = "";
         s.credits_spent = -0.0;
       },
       nullptr},
  };
  RecordsFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one case's change does not carry over into the next.
    TeamEconomicBenchmarkRow s = sample("teb-1", 10);
    c.change(s);
    if (c.error == nullptr) {
      EXPECT_THAT(upsert_team_benchmark(file.db, s), IsOk());
    } else {
      EXPECT_THAT(upsert_team_benchmark(file.db, s), HasError(db_error(c.error)));
    }
  }
  // The file is shared by all cases, so the single blank id shows that the refused samples wrote
  // nothing.
  EXPECT_THAT(file.rows("SELECT id FROM team_economic_benchmarks"), ElementsAre(""));
}

TEST(TeamMetrics, BenchmarkSamplesAreReplacedOnlyByNewerOnes) {
  RecordsFile file;
  // This and the next sample differ in id but compete for one row, so the id is not what a
  // replacement is matched on.
  ASSERT_THAT(upsert_team_benchmark(file.db, sample("teb-new", 20)), IsOk());
  ASSERT_THAT(upsert_team_benchmark(file.db, sample("teb-old", 10)), IsOk());  // older: ignored
  // Multiplier 1 gets a row of its own, so its time of 15 is not weighed against the 20 of the
  // multiplier 3 row.
  ASSERT_THAT(upsert_team_benchmark(file.db, sample("teb-one", 15, 1)), IsOk());
  auto later = sample("teb-later", 20);
  later.credits_spent = std::nullopt;
  ASSERT_THAT(upsert_team_benchmark(file.db, later), IsOk());  // same time: replaces
  // Multiplier 5 has no row yet, so this is an insert rather than a replacement. It fails because
  // the id teb-later already belongs to the multiplier 3 row.
  auto clash = upsert_team_benchmark(file.db, sample("teb-later", 30, 5));
  ASSERT_FALSE(clash.has_value());
  EXPECT_THAT(clash.error().display(), ::testing::StartsWith("Database error: Upsert Team benchmark failed: UNIQUE"));

  auto listed = list_team_benchmarks(file.db, "wf");
  ASSERT_THAT(listed, IsOk());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, "teb-one");
  // The replacement takes over the whole row: the id changes from teb-new to teb-later, and the
  // credits of 2.5 become absent instead of being kept.
  EXPECT_EQ((*listed)[1], later);
  EXPECT_EQ(json::encode_text((*listed)[1]),
            R"({"id":"teb-later","cohortId":"cohort","workloadFingerprint":"wf","committedDiffFingerprint":"diff",)"
            R"("multiplier":3,"workloadShape":"serial","acceptedCriteria":2,"totalCriteria":3,"elapsedMs":500,)"
            R"("modelTurns":5,"knownTokens":250,"unknownUsageTurns":1,"duplicateFullSuites":0,)"
            R"("verificationRuns":2,"verificationCacheHits":1,"creditsSpent":null,"createdAt":20})");
  // The table's own check would refuse this shape, so it is switched off to store one. Reading
  // must turn the unfamiliar text into kUnknown and not fail the listing.
  file.sql("PRAGMA ignore_check_constraints = ON; UPDATE team_economic_benchmarks SET workload_shape = 'odd'");
  listed = list_team_benchmarks(file.db, "wf");
  ASSERT_THAT(listed, IsOk());
  EXPECT_EQ((*listed)[0].workload_shape, storage::WorkloadShape::kUnknown);
  // A fingerprint without samples gives an empty list, not an error.
  EXPECT_THAT(list_team_benchmarks(file.db, "other"), HasValue(std::vector<TeamEconomicBenchmarkRow>{}));
}

TEST(TeamMetrics, UsageLedgerListsTheRunsMembers) {
  MetricsFile file;
  // Session b is inserted before a, so the order of the listing cannot come from the order of
  // insertion.
  file.sql(R"sql(
    INSERT INTO team_usage_ledger (run_id, session_id, input_tokens, observed_turns, fast_mode, updated_at) VALUES
      ('tr', 'b', 5, 1, 2, 10), ('tr', 'a', -3, 2, NULL, 11);
  )sql");
  auto ledger = list_team_usage_ledger(file.db, "tr");
  ASSERT_THAT(ledger, IsOk());
  ASSERT_EQ(ledger->size(), 2u);
  EXPECT_EQ((*ledger)[0].session_id, "a");
  // The stored -3 cannot be shown in an unsigned count and reads as 0 instead of wrapping.
  EXPECT_EQ((*ledger)[0].input_tokens, 0u);
  EXPECT_EQ((*ledger)[0].fast_mode, std::nullopt);
  // Any nonzero number would be an odd flag to store; the 2 used here reads as true, while NULL
  // above stays absent.
  EXPECT_EQ((*ledger)[1].fast_mode, std::optional<bool>(true));
  // A blob takes the place of the text id in one row. The whole listing then fails, although the
  // row of session a is still readable, so a caller does not get a partial list.
  file.sql("UPDATE team_usage_ledger SET session_id = X'00' WHERE session_id = 'b'");
  ledger = list_team_usage_ledger(file.db, "tr");
  ASSERT_FALSE(ledger.has_value());
  EXPECT_THAT(ledger.error().display(), ::testing::StartsWith("Database error: Team usage row failed: "));
}

}  // namespace
}  // namespace qz::team
