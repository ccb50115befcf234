#pragma once
// What a team run costs and achieves: the per-run counters of lock waits and
// verifications, the first and latest observed credit balance and quota use,
// the recorded benchmark samples per cohort, workload and multiplier, the
// members' usage ledger, and the two metric reads computed from the run, its
// turn ledger, its tasks and those tables.
//
// Times are the caller's Unix milliseconds; nothing here reads the clock.
// Counts read from the file clamp a negative or NULL value to 0. Argument
// checks run before the lock is taken and write nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/list_row_mappers.hpp"
#include "storage/team_usage_store.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::team {

using TeamUsageLedgerRow = storage::TeamUsageRecord;
using TeamEconomicBenchmarkRow = storage::TeamEconomicBenchmarkRecord;

struct TeamRuntimeMetrics {
  std::string run_id;
  std::uint64_t total_turns = 0;
  std::uint64_t attributed_turns = 0;
  std::uint64_t unknown_identity_turns = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t provider_reported_tokens = 0;
  std::uint64_t rework_tokens = 0;
  std::optional<double> rework_percent{};  // absent without known tokens
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t wall_clock_ms = 0;
  std::optional<double> lock_wait_percent{};  // absent unless the run has lasted
  std::uint64_t lock_acquisitions = 0;
  std::uint64_t lock_timeouts = 0;
  std::uint64_t verification_runs = 0;
  std::uint64_t verification_cache_hits = 0;
  std::uint64_t duplicate_verifications_prevented = 0;
  friend bool operator==(const TeamRuntimeMetrics&, const TeamRuntimeMetrics&) = default;
};

struct TeamAcceptanceMetrics {
  std::string run_id;
  std::uint64_t accepted_criteria = 0;
  std::uint64_t total_criteria = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t model_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::optional<double> credits_spent{};
  std::optional<double> quota_percent_spent{};
  friend bool operator==(const TeamAcceptanceMetrics&, const TeamAcceptanceMetrics&) = default;
};

// The run's members, by session id. "Prepare Team usage failed: ", "Query
// Team usage failed: ", "Team usage row failed: " + error.
Result<std::vector<TeamUsageLedgerRow>> list_team_usage_ledger(storage::Database& database, std::string_view run_id);

// Turn attribution, tokens, rework and lock-wait shares and the counters. The
// run lasts from its creation to its completion, or to `now` while open
// (never negative). "Read Team metric epoch failed: ", "Read Team turn
// metrics failed: ", "Read Team runtime metrics failed: " + error; a missing
// run is the first with "Query returned no rows".
Result<TeamRuntimeMetrics> read_team_runtime_metrics(storage::Database& database, std::string_view run_id,
                                                     std::int64_t now);
Result<TeamRuntimeMetrics> read_team_runtime_metrics(storage::Connection& connection, std::string_view run_id,
                                                     std::int64_t now);

// Accepted tasks, elapsed time, model turns, tokens, and the credits and
// quota spent when the observations make them measurable. "Read Team P2
// epoch failed: ", "Read Team acceptance metrics failed: ", "Read Team P2
// usage failed: ", "Read Team P2 denominators failed: " + error.
Result<TeamAcceptanceMetrics> read_team_acceptance_metrics(storage::Database& database, std::string_view run_id,
                                                           std::int64_t now);

// Adds one wait for the team lock: its length, and one acquisition or one
// time-out. "Team lock wait exceeds SQLite INTEGER" (before the lock),
// "Record Team lock wait failed: " + error.
Result<void> record_team_lock_wait_metrics(storage::Database& database, std::string_view run_id,
                                           std::uint64_t lock_wait_ms, bool acquired, std::int64_t now);

// Counts one verification event: "run", "cache_hit" or "duplicate_prevented"
// (exactly). "Unknown Team verification metric <metric>", "Record Team
// verification metric failed: " + error.
Result<void> record_team_verification_metric(storage::Database& database, std::string_view run_id,
                                             std::string_view metric, std::int64_t now);

struct TeamEconomicObservation {
  std::optional<std::string_view> workload_fingerprint{};
  storage::WorkloadShape workload_shape = storage::WorkloadShape::kUnknown;
  std::optional<double> credit_balance{};
  std::optional<double> quota_used_percent{};
  std::int64_t observed_at = 0;
};

// Records an observed credit balance and quota use. The first value of each
// fixes the start of the measurement; it is only valid when no model turn of
// the run had started by then, and stays valid only while the balance does
// not rise and the quota use does not fall. "Team credit balance must be
// finite and non-negative", "Team quota utilization must be finite and
// within 0..=100" (before the lock), "Check Team P2 denominator coverage
// failed: ", "Observe Team P2 economics failed: " + error.
Result<void> record_team_credit_balance(storage::Database& database, std::string_view run_id,
                                        const TeamEconomicObservation& observation);

// The samples of one workload, oldest first, then by multiplier. "Prepare
// Team benchmarks failed: ", "Query Team benchmarks failed: ", "Read Team
// benchmark row failed: " + error.
Result<std::vector<TeamEconomicBenchmarkRow>> list_team_benchmarks(storage::Database& database,
                                                                   std::string_view workload_fingerprint);

// Stores a sample; a sample of the same cohort, workload and multiplier is
// replaced only by one recorded at the same time or later (an older one
// succeeds without a change). "Invalid Team economic benchmark sample",
// "Team benchmark <field> exceeds SQLite range" (before the lock), "Upsert
// Team benchmark failed: " + error.
Result<void> upsert_team_benchmark(storage::Database& database, const TeamEconomicBenchmarkRow& sample);

}  // namespace qz::team

template <>
struct qz::json::EnumTraits<qz::storage::WorkloadShape> {
  using S = storage::WorkloadShape;
  static constexpr auto names = std::to_array<EnumName<S>>(
      {{S::kUnknown, "unknown"}, {S::kSerial, "serial"}, {S::kParallel, "parallel"}});
};

template <>
struct qz::json::RecordTraits<qz::storage::TeamEconomicBenchmarkRecord> {
  using R = storage::TeamEconomicBenchmarkRecord;
  static constexpr std::string_view name = "TeamEconomicBenchmarkRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("cohortId", &R::cohort_id), field("workloadFingerprint", &R::workload_fingerprint),
      field("committedDiffFingerprint", &R::committed_diff_fingerprint), field("multiplier", &R::multiplier),
      field("workloadShape", &R::workload_shape), field("acceptedCriteria", &R::accepted_criteria),
      field("totalCriteria", &R::total_criteria), field("elapsedMs", &R::elapsed_ms),
      field("modelTurns", &R::model_turns), field("knownTokens", &R::known_tokens),
      field("unknownUsageTurns", &R::unknown_usage_turns), field("duplicateFullSuites", &R::duplicate_full_suites),
      field("verificationRuns", &R::verification_runs), field("verificationCacheHits", &R::verification_cache_hits),
      field("creditsSpent", &R::credits_spent), field("createdAt", &R::created_at));
};

template <>
struct qz::json::RecordTraits<qz::team::TeamRuntimeMetrics> {
  using R = team::TeamRuntimeMetrics;
  static constexpr std::string_view name = "TeamRuntimeMetrics";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("totalTurns", &R::total_turns), field("attributedTurns", &R::attributed_turns),
      field("unknownIdentityTurns", &R::unknown_identity_turns), field("unknownUsageTurns", &R::unknown_usage_turns),
      field("knownTokens", &R::known_tokens), field("providerReportedTokens", &R::provider_reported_tokens),
      field("reworkTokens", &R::rework_tokens), field("reworkPercent", &R::rework_percent),
      field("lockWaitMs", &R::lock_wait_ms), field("wallClockMs", &R::wall_clock_ms),
      field("lockWaitPercent", &R::lock_wait_percent), field("lockAcquisitions", &R::lock_acquisitions),
      field("lockTimeouts", &R::lock_timeouts), field("verificationRuns", &R::verification_runs),
      field("verificationCacheHits", &R::verification_cache_hits),
      field("duplicateVerificationsPrevented", &R::duplicate_verifications_prevented));
};

template <>
struct qz::json::RecordTraits<qz::team::TeamAcceptanceMetrics> {
  using R = team::TeamAcceptanceMetrics;
  static constexpr std::string_view name = "TeamAcceptanceMetrics";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("acceptedCriteria", &R::accepted_criteria),
      field("totalCriteria", &R::total_criteria), field("elapsedMs", &R::elapsed_ms),
      field("modelTurns", &R::model_turns), field("knownTokens", &R::known_tokens),
      field("unknownUsageTurns", &R::unknown_usage_turns), field("creditsSpent", &R::credits_spent),
      field("quotaPercentSpent", &R::quota_percent_spent));
};
