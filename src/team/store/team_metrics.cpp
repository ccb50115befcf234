/*
 * Records what a team run consumes and computes its metrics from the stored rows. The recording
 * functions check their arguments first, then take the connection and run an upsert, so counters
 * and observations accumulate in the database and not in memory. The metric reads run several
 * queries inside one with_connection call and combine the results, with the run's own duration
 * read first so that a missing run fails before anything else is queried. Economic observations
 * build up a first value, a latest value and a validity flag per measure, and the acceptance read
 * later subtracts the pair if the flag still holds. Benchmark samples are stored separately, keyed
 * by cohort, workload and multiplier.
 */
#include "team/store/team_metrics.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "team/store/team_run_readers.hpp"
#include "team/store/team_turn_readers.hpp"

namespace qz::team {

namespace team_metrics_detail {

// Kept unsigned so that a std::uint64_t count can be compared with it directly. The comparison has
// to come before the cast to std::int64_t, which would make a larger count negative.
constexpr std::uint64_t kMaxSqlInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The additions are saturating: a sum beyond the INTEGER range would turn
// into a REAL in SQLite, which the counter reads could no longer take.
constexpr std::string_view kAddCounters = R"sql(
INSERT INTO team_runtime_metrics (run_id, lock_wait_ms, lock_acquisitions, lock_timeouts, verification_runs,
  verification_cache_hits, duplicate_verifications_prevented, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)
ON CONFLICT(run_id) DO UPDATE SET
  lock_wait_ms = CASE WHEN lock_wait_ms > 9223372036854775807 - excluded.lock_wait_ms THEN 9223372036854775807
                      ELSE lock_wait_ms + excluded.lock_wait_ms END,
  lock_acquisitions = lock_acquisitions + excluded.lock_acquisitions,
  lock_timeouts = lock_timeouts + excluded.lock_timeouts,
  verification_runs = verification_runs + excluded.verification_runs,
  verification_cache_hits = verification_cache_hits + excluded.verification_cache_hits,
  duplicate_verifications_prevented = duplicate_verifications_prevented + excluded.duplicate_verifications_prevented,
  updated_at = MAX(team_runtime_metrics.updated_at, excluded.updated_at)
)sql";

// Each right-hand side sees the stored row. A validity flag once 0 stays 0;
// a first value is fixed by the first observation that carries one.
constexpr std::string_view kObserveEconomics = R"sql(
INSERT INTO team_economic_state (run_id, workload_fingerprint, workload_shape, first_credit_balance,
  latest_credit_balance, credit_measurement_valid, first_quota_used_percent, latest_quota_used_percent,
  quota_measurement_valid, updated_at)
VALUES (?1, ?2, ?3, ?4, ?4, CASE WHEN ?4 IS NULL THEN 1 ELSE ?6 END, ?5, ?5, CASE WHEN ?5 IS NULL THEN 1 ELSE ?6 END,
  ?7)
ON CONFLICT(run_id) DO UPDATE SET
  workload_fingerprint = COALESCE(excluded.workload_fingerprint, team_economic_state.workload_fingerprint),
  workload_shape = CASE WHEN excluded.workload_shape = 'unknown' THEN team_economic_state.workload_shape
                        ELSE excluded.workload_shape END,
  credit_measurement_valid = CASE
    WHEN team_economic_state.credit_measurement_valid = 0 THEN 0
    WHEN excluded.latest_credit_balance IS NULL THEN team_economic_state.credit_measurement_valid
    WHEN team_economic_state.latest_credit_balance IS NULL THEN excluded.credit_measurement_valid
    WHEN excluded.latest_credit_balance <= team_economic_state.latest_credit_balance THEN 1
    ELSE 0 END,
  first_credit_balance = COALESCE(team_economic_state.first_credit_balance, excluded.first_credit_balance),
  latest_credit_balance = COALESCE(excluded.latest_credit_balance, team_economic_state.latest_credit_balance),
  quota_measurement_valid = CASE
    WHEN team_economic_state.quota_measurement_valid = 0 THEN 0
    WHEN excluded.latest_quota_used_percent IS NULL THEN team_economic_state.quota_measurement_valid
    WHEN team_economic_state.latest_quota_used_percent IS NULL THEN excluded.quota_measurement_valid
    WHEN excluded.latest_quota_used_percent >= team_economic_state.latest_quota_used_percent THEN 1
    ELSE 0 END,
  first_quota_used_percent = COALESCE(team_economic_state.first_quota_used_percent,
                                      excluded.first_quota_used_percent),
  latest_quota_used_percent = COALESCE(excluded.latest_quota_used_percent,
                                       team_economic_state.latest_quota_used_percent),
  updated_at = MAX(team_economic_state.updated_at, excluded.updated_at)
)sql";

// The column order follows the INSERT list of kUpsertBenchmark, and the selected rows go to
// storage::map_team_economic_benchmark_row. Check both when adding or moving a column.
constexpr std::string_view kBenchmarkColumns =
    "id, cohort_id, workload_fingerprint, committed_diff_fingerprint, multiplier, workload_shape, accepted_criteria, "
    "total_criteria, elapsed_ms, model_turns, known_tokens, unknown_usage_turns, duplicate_full_suites, "
    "verification_runs, verification_cache_hits, credits_spent, created_at";

// An older sample never replaces a newer one of the same key.
constexpr std::string_view kUpsertBenchmark = R"sql(
INSERT INTO team_economic_benchmarks (id, cohort_id, workload_fingerprint, committed_diff_fingerprint, multiplier,
  workload_shape, accepted_criteria, total_criteria, elapsed_ms, model_turns, known_tokens, unknown_usage_turns,
  duplicate_full_suites, verification_runs, verification_cache_hits, credits_spent, created_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)
ON CONFLICT(cohort_id, workload_fingerprint, multiplier) DO UPDATE SET
  id = excluded.id, committed_diff_fingerprint = excluded.committed_diff_fingerprint,
  workload_shape = excluded.workload_shape, accepted_criteria = excluded.accepted_criteria,
  total_criteria = excluded.total_criteria, elapsed_ms = excluded.elapsed_ms, model_turns = excluded.model_turns,
  known_tokens = excluded.known_tokens, unknown_usage_turns = excluded.unknown_usage_turns,
  duplicate_full_suites = excluded.duplicate_full_suites, verification_runs = excluded.verification_runs,
  verification_cache_hits = excluded.verification_cache_hits, credits_spent = excluded.credits_spent,
  created_at = excluded.created_at
WHERE excluded.created_at >= team_economic_benchmarks.created_at
)sql";

// The amounts one event adds to a run's counters. A field left at 0 keeps the stored counter as it
// is, so a caller sets just the fields its event touches. The fields are signed because they are
// bound as SQLite integers; callers convert after their range check.
struct CounterIncrement {
  std::int64_t lock_wait_ms = 0;
  std::int64_t lock_acquisitions = 0;
  std::int64_t lock_timeouts = 0;
  std::int64_t verification_runs = 0;
  std::int64_t verification_cache_hits = 0;
  std::int64_t duplicate_verifications_prevented = 0;
};

// Binds the increment to kAddCounters in parameter order, ?1 to ?8. The first event of a run
// inserts the row with the increment as its starting values, and later ones add to it. updated_at
// takes the larger of the stored and the new time, so an event reported late with an older `now`
// still counts without moving the time back. `lead` is the caller's error prefix, which lets the
// two recorders share this code and keep separate messages.
Result<void> add_counters(storage::Database& database, std::string_view run_id, const CounterIncrement& add,
                          std::int64_t now, std::string_view lead) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, kAddCounters, run_id, add.lock_wait_ms, add.lock_acquisitions,
                                         add.lock_timeouts, add.verification_runs, add.verification_cache_hits,
                                         add.duplicate_verifications_prevented, now),
        lead));
    return {};
  });
}

// Creation to completion (or to `now` while open), saturating at the signed
// 64-bit limits and never negative. `lasted` tells whether the end lies
// strictly after the start.
struct RunDuration {
  std::uint64_t ms = 0;
  // True exactly when ms is above 0, also in the saturated cases, so it can guard a division by
  // ms.
  bool lasted = false;
};

// Shared by both metric reads, which pass their own `lead` so that the error tells which read
// failed.
Result<RunDuration> read_run_duration(storage::Connection& connection, std::string_view run_id, std::int64_t now,
                                      std::string_view lead) {
  QZ_TRY(std::optional<TeamRunEpoch> epoch, storage::with_context(read_team_run_epoch(connection, run_id), lead));
  // A missing run is an error and not a duration of 0, which would look like a run that has just
  // started.
  if (!epoch.has_value()) return fail(storage::no_rows_error(lead));
  // A stored completion time wins over `now`, so the duration of a finished run no longer depends
  // on when it is read.
  const std::int64_t end = epoch->completed_at.value_or(now);
  std::int64_t length = 0;
  // The builtin returns true when the exact difference does not fit, and `length` then holds a
  // wrapped value that must not be used. With an end at the largest 64-bit value and a creation
  // time of -1, the difference is one too large, so the maximum is taken instead. The opposite
  // direction takes the minimum, which the return below turns into 0.
  if (__builtin_sub_overflow(end, epoch->created_at, &length)) {
    length = end < epoch->created_at ? std::numeric_limits<std::int64_t>::min()
                                     : std::numeric_limits<std::int64_t>::max();
  }
  // With a creation time of 5000 and an end of 4000, as after a clock was set back, the length is
  // -1000; the result is 0 ms with `lasted` false. With an end of 7500 it is 2500 ms and true.
  return RunDuration{.ms = length > 0 ? static_cast<std::uint64_t>(length) : 0, .lasted = end > epoch->created_at};
}

// Part as a percentage of whole: 250 of 1000 gives 25.0. The caller must pass `defined` as false
// when `whole` is 0, since the division itself is not guarded. The result is not capped at 100:
// 3000 ms of summed lock waits in a run of 2000 ms gives 150.0.
std::optional<double> percent_of(std::uint64_t part, std::uint64_t whole, bool defined) {
  if (!defined) return std::nullopt;
  return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// Works on a connection the caller already holds, so that its three reads share one
// with_connection call. Each QZ_TRY leaves at the first failure, which makes the order of the
// reads also the order in which errors are reported.
Result<TeamRuntimeMetrics> read_runtime_locked(storage::Connection& connection, std::string_view run_id,
                                               std::int64_t now) {
  QZ_TRY(RunDuration duration, read_run_duration(connection, run_id, now, "Read Team metric epoch failed: "));
  QZ_TRY(TeamTurnMetricTotals turns,
         storage::with_context(sum_team_turn_metrics(connection, run_id), "Read Team turn metrics failed: "));
  QZ_TRY(std::optional<TeamRuntimeCounters> stored,
         storage::with_context(read_team_runtime_counters(connection, run_id), "Read Team runtime metrics failed: "));
  // A run that has not recorded a lock wait or a verification has no counter row yet. It reads as
  // zeros, not as an error.
  const TeamRuntimeCounters counters = stored.value_or(TeamRuntimeCounters{});
  return TeamRuntimeMetrics{
      .run_id = std::string(run_id),
      .total_turns = turns.total_turns,
      .attributed_turns = turns.attributed_turns,
      .unknown_identity_turns = turns.unknown_identity_turns,
      .unknown_usage_turns = turns.unknown_usage_turns,
      .known_tokens = turns.known_tokens,
      .provider_reported_tokens = turns.provider_reported_tokens,
      .rework_tokens = turns.rework_tokens,
      .rework_percent = percent_of(turns.rework_tokens, turns.known_tokens, turns.known_tokens != 0),
      .lock_wait_ms = counters.lock_wait_ms,
      .wall_clock_ms = duration.ms,
      .lock_wait_percent = percent_of(counters.lock_wait_ms, duration.ms, duration.lasted),
      .lock_acquisitions = counters.lock_acquisitions,
      .lock_timeouts = counters.lock_timeouts,
      .verification_runs = counters.verification_runs,
      .verification_cache_hits = counters.verification_cache_hits,
      .duplicate_verifications_prevented = counters.duplicate_verifications_prevented,
  };
}

// Built like read_runtime_locked, on a connection held by the caller, but with its own error
// prefixes. A done task counts as an accepted criterion and a task as a criterion, so no separate
// criteria are stored for the run.
Result<TeamAcceptanceMetrics> read_acceptance_locked(storage::Connection& connection, std::string_view run_id,
                                                     std::int64_t now) {
  QZ_TRY(RunDuration duration, read_run_duration(connection, run_id, now, "Read Team P2 epoch failed: "));
  QZ_TRY(TeamTaskCounts tasks,
         storage::with_context(count_team_tasks_done(connection, run_id), "Read Team acceptance metrics failed: "));
  QZ_TRY(TeamUsageTotals usage,
         storage::with_context(sum_team_usage_totals(connection, run_id), "Read Team P2 usage failed: "));
  QZ_TRY(
      std::optional<TeamEconomicDenominators> economics,
      storage::with_context(read_team_economic_denominators(connection, run_id), "Read Team P2 denominators failed: "));
  TeamAcceptanceMetrics metrics{.run_id = std::string(run_id),
                                .accepted_criteria = tasks.done_count,
                                .total_criteria = tasks.task_count,
                                .elapsed_ms = duration.ms,
                                .model_turns = usage.model_turns,
                                .known_tokens = usage.known_tokens,
                                .unknown_usage_turns = usage.unknown_usage_turns};
  // Without an observation row both spent values stay absent. Absent means not measurable, while
  // 0.0 means measured with nothing spent, so callers must not treat the two alike.
  if (economics.has_value()) {
    const TeamEconomicDenominators& e = *economics;
    // A balance falls as credits are used, so first minus latest is the amount spent: 120.0 and
    // then 95.5 gives 24.5. The flag, both values and their order must all hold; otherwise the
    // result could be based on a partial measurement or come out negative.
    if (e.credit_measurement_valid && e.first_credit_balance && e.latest_credit_balance &&
        *e.first_credit_balance >= *e.latest_credit_balance) {
      metrics.credits_spent = *e.first_credit_balance - *e.latest_credit_balance;
    }
    // Quota use runs the other way and rises with consumption, so the first value is subtracted
    // from the latest: 12.0 and then 30.0 gives 18.0 percentage points. Its flag is separate from
    // the credit flag, so one measure can be reported while the other is absent.
    if (e.quota_measurement_valid && e.first_quota_used_percent && e.latest_quota_used_percent &&
        *e.latest_quota_used_percent >= *e.first_quota_used_percent) {
      metrics.quota_percent_spent = *e.latest_quota_used_percent - *e.first_quota_used_percent;
    }
  }
  return metrics;
}

// The text stored in the workload_shape columns. kObserveEconomics compares against the literal
// 'unknown' to keep a shape learned earlier, so that word must stay the same in both places. A
// value outside the enumerators also ends up as "unknown".
std::string_view shape_text(storage::WorkloadShape shape) {
  switch (shape) {
    case storage::WorkloadShape::kSerial:
      return "serial";
    case storage::WorkloadShape::kParallel:
      return "parallel";
    case storage::WorkloadShape::kUnknown:
      break;
  }
  return "unknown";
}

// Negative zero passes: it compares equal to zero, not below it.
bool is_finite_non_negative(double value) { return std::isfinite(value) && !(value < 0.0); }

// Rejects values that would spoil the stored measurement. An absent value passes, because an
// observation may carry just one of the two measures or neither. NaN and infinities fail the
// finiteness test, and both ends of the 0 to 100 quota range are accepted.
Result<void> check_observation(const TeamEconomicObservation& o) {
  if (o.credit_balance.has_value() && !is_finite_non_negative(*o.credit_balance)) {
    return fail(AppError::database("Team credit balance must be finite and non-negative"));
  }
  if (o.quota_used_percent.has_value() &&
      !(is_finite_non_negative(*o.quota_used_percent) && *o.quota_used_percent <= 100.0)) {
    return fail(AppError::database("Team quota utilization must be finite and within 0..=100"));
  }
  return {};
}

// Stores one observation, after check_observation has passed it. As a trace, take a balance of 100
// seen before any turn: the flag is 1. A following 90 keeps it at 1, and first and latest are now
// 100 and 90. A rise to 95 sets it to 0, where it stays even if the balance falls again, so
// credits_spent is absent from then on.
Result<void> observe_locked(storage::Connection& connection, std::string_view run_id,
                            const TeamEconomicObservation& o) {
  QZ_TRY(bool model_work_started, storage::with_context(turn_started_before_exists(connection, run_id, o.observed_at),
                                                        "Check Team P2 denominator coverage failed: "));
  // Bound as ?6, the flag a measure receives with its first value. If model work had already
  // begun, what it used before this observation is unknown, so the measure starts out invalid. For
  // a measure that already has a value, the SQL compares the new value with the latest one and
  // ignores this flag.
  const std::int64_t covers_the_run = model_work_started ? 0 : 1;
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(connection, kObserveEconomics, run_id, o.workload_fingerprint,
                                       shape_text(o.workload_shape), o.credit_balance, o.quota_used_percent,
                                       covers_the_run, o.observed_at),
      "Observe Team P2 economics failed: "));
  return {};
}

// Decides whether a sample can be compared with others. It needs a known shape, non-blank keys and
// non-zero criteria, time, turns and tokens, which leaves no zero denominator for a ratio over
// those four counts. Zero accepted criteria are allowed, so a run that achieved nothing can still
// be recorded, but accepted may not exceed total. Missing credits are fine; negative or non-finite
// ones are not.
bool is_valid_sample(const TeamEconomicBenchmarkRow& s) {
  const bool known_multiplier = s.multiplier == 1 || s.multiplier == 3 || s.multiplier == 5;
  return known_multiplier && !is_blank(s.cohort_id) && !is_blank(s.workload_fingerprint) &&
         !is_blank(s.committed_diff_fingerprint) && s.workload_shape != storage::WorkloadShape::kUnknown &&
         s.total_criteria != 0 && s.accepted_criteria <= s.total_criteria && s.elapsed_ms != 0 && s.model_turns != 0 &&
         s.known_tokens != 0 && (!s.credits_spent.has_value() || is_finite_non_negative(*s.credits_spent));
}

// The nine counts as SQLite integers, in their checking order.
Result<std::array<std::int64_t, 9>> sample_counts(const TeamEconomicBenchmarkRow& s) {
  // The position matters, not just the name: upsert_team_benchmark binds values 0 to 8 by index as
  // ?7 to ?15 of kUpsertBenchmark. Moving an entry here without changing that call would silently
  // write counts into the wrong columns. The names appear only in the error text.
  const std::array<std::pair<std::string_view, std::uint64_t>, 9> counts = {{
      {"accepted criteria", s.accepted_criteria},
      {"total criteria", s.total_criteria},
      {"elapsed time", s.elapsed_ms},
      {"model turns", s.model_turns},
      {"known tokens", s.known_tokens},
      {"unknown usage turns", s.unknown_usage_turns},
      {"duplicate full suites", s.duplicate_full_suites},
      {"verification runs", s.verification_runs},
      {"verification cache hits", s.verification_cache_hits},
  }};
  std::array<std::int64_t, 9> values{};
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // The largest signed 64-bit value itself still passes. The first count above it ends the loop,
    // so the error names a single field even if several are too large.
    if (counts[i].second > kMaxSqlInteger) {
      return fail(AppError::database(fmt::format("Team benchmark {} exceeds SQLite range", counts[i].first)));
    }
    values[i] = static_cast<std::int64_t>(counts[i].second);
  }
  return values;
}

}  // namespace team_metrics_detail

Result<std::vector<TeamUsageLedgerRow>> list_team_usage_ledger(storage::Database& database, std::string_view run_id) {
  return database.with_connection([&](storage::Connection& connection) {
    // The three sentences prefix failures of preparing, of running the query and of reading a row.
    // Sorting by session_id keeps the list in the same order between calls, whatever order the
    // rows were written in.
    return storage::query_list(
        connection,
        "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, cached_input_tokens, "
        "observed_turns, model, effort, fast_mode, updated_at FROM team_usage_ledger WHERE run_id = ?1 "
        "ORDER BY session_id ASC",
        storage::ListSentences{"Prepare Team usage failed: ", "Query Team usage failed: ", "Team usage row failed: "},
        storage::map_team_usage_ledger_row, run_id);
  });
}

// For a caller that already has the connection and wants the metrics within the same
// with_connection call as its other work. The overload below takes the connection itself and
// forwards here.
Result<TeamRuntimeMetrics> read_team_runtime_metrics(storage::Connection& connection, std::string_view run_id,
                                                     std::int64_t now) {
  return team_metrics_detail::read_runtime_locked(connection, run_id, now);
}

Result<TeamRuntimeMetrics> read_team_runtime_metrics(storage::Database& database, std::string_view run_id,
                                                     std::int64_t now) {
  return database.with_connection(
      [&](storage::Connection& connection) { return read_team_runtime_metrics(connection, run_id, now); });
}

Result<TeamAcceptanceMetrics> read_team_acceptance_metrics(storage::Database& database, std::string_view run_id,
                                                           std::int64_t now) {
  // One call covers the run, task, usage and observation reads, so the connection is not given
  // back between them.
  return database.with_connection([&](storage::Connection& connection) {
    return team_metrics_detail::read_acceptance_locked(connection, run_id, now);
  });
}

Result<void> record_team_lock_wait_metrics(storage::Database& database, std::string_view run_id,
                                           std::uint64_t lock_wait_ms, bool acquired, std::int64_t now) {
  // Checked here because the cast below would otherwise turn an oversized wait into a negative
  // increment and lower the stored total.
  if (lock_wait_ms > team_metrics_detail::kMaxSqlInteger) {
    return fail(AppError::database("Team lock wait exceeds SQLite INTEGER"));
  }
  // Exactly one of the two event counters is 1, and the wait is added in either case. A wait of
  // 250 ms that timed out adds 250 to lock_wait_ms and 1 to lock_timeouts, so the total includes
  // time spent on attempts that never got the lock.
  const team_metrics_detail::CounterIncrement add{.lock_wait_ms = static_cast<std::int64_t>(lock_wait_ms),
                                                  .lock_acquisitions = acquired ? 1 : 0,
                                                  .lock_timeouts = acquired ? 0 : 1};
  return team_metrics_detail::add_counters(database, run_id, add, now, "Record Team lock wait failed: ");
}

Result<void> record_team_verification_metric(storage::Database& database, std::string_view run_id,
                                             std::string_view metric, std::int64_t now) {
  team_metrics_detail::CounterIncrement add;
  // The comparison is case-sensitive, so "Run" is refused. An unknown name returns before
  // add_counters is called, which means it neither creates a counter row nor changes updated_at.
  if (metric == "run") {
    add.verification_runs = 1;
  } else if (metric == "cache_hit") {
    add.verification_cache_hits = 1;
  } else if (metric == "duplicate_prevented") {
    add.duplicate_verifications_prevented = 1;
  } else {
    return fail(AppError::database(fmt::format("Unknown Team verification metric {}", metric)));
  }
  return team_metrics_detail::add_counters(database, run_id, add, now, "Record Team verification metric failed: ");
}

Result<void> record_team_credit_balance(storage::Database& database, std::string_view run_id,
                                        const TeamEconomicObservation& observation) {
  // Comes before with_connection so that a bad value is refused without taking the connection. It
  // also covers the whole observation: a valid balance is not stored if the quota beside it is out
  // of range.
  QZ_TRY_VOID(team_metrics_detail::check_observation(observation));
  return database.with_connection([&](storage::Connection& connection) {
    return team_metrics_detail::observe_locked(connection, run_id, observation);
  });
}

Result<std::vector<TeamEconomicBenchmarkRow>> list_team_benchmarks(storage::Database& database,
                                                                   std::string_view workload_fingerprint) {
  // Just the fixed column list is formatted into the text; the fingerprint is bound as ?1.
  // Multiplier settles the order of samples with equal times, but two cohorts with the same time
  // and multiplier have no defined order between them.
  const std::string sql = fmt::format(
      "SELECT {} FROM team_economic_benchmarks WHERE workload_fingerprint = ?1 ORDER BY created_at ASC, multiplier "
      "ASC",
      team_metrics_detail::kBenchmarkColumns);
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, sql,
        storage::ListSentences{
            "Prepare Team benchmarks failed: ", "Query Team benchmarks failed: ", "Read Team benchmark row failed: "},
        storage::map_team_economic_benchmark_row, workload_fingerprint);
  });
}

Result<void> upsert_team_benchmark(storage::Database& database, const TeamEconomicBenchmarkRow& s) {
  // The general check runs before the range check, so a sample failing both gets the general
  // error. Both run before the connection is taken.
  if (!team_metrics_detail::is_valid_sample(s)) {
    return fail(AppError::database("Invalid Team economic benchmark sample"));
  }
  QZ_TRY(auto counts, team_metrics_detail::sample_counts(s));
  const auto multiplier = static_cast<std::int64_t>(s.multiplier);  // 1, 3 or 5
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The conflict key is cohort, workload fingerprint and multiplier, not the id. A replacement
    // therefore overwrites the stored id too, and an id kept from the earlier sample no longer
    // finds the row. With a stored created_at of 200, a sample from 150 changes nothing and still
    // succeeds, while one from 200 replaces the row.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, team_metrics_detail::kUpsertBenchmark, s.id, s.cohort_id,
                                         s.workload_fingerprint, s.committed_diff_fingerprint, multiplier,
                                         team_metrics_detail::shape_text(s.workload_shape), counts[0], counts[1],
                                         counts[2], counts[3], counts[4], counts[5], counts[6], counts[7], counts[8],
                                         s.credits_spent, s.created_at),
        "Upsert Team benchmark failed: "));
    return {};
  });
}

}  // namespace qz::team
