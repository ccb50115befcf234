/*
 * Declares the value types that the readers fill from one result row and the functions that return
 * them. The return type tells a caller what absence means: a TeamRead may hold no value because no
 * row matched, while a plain Result of a count, sum or flag has an answer for an empty run as
 * well. The one function that returns a bare struct replaces errors with a fallback. The structs
 * own their strings, so they stay valid after the statement and connection are done.
 */
#pragma once
// Single-row readers of the team turn ledger, write leases, verification
// jobs and metrics, with the member-role fallback for turn attribution. Same
// shape as the team-run readers: the caller's connection, the mapped value,
// nullopt for no row, or the wrapper's error. Counts and sums are clamped at
// 0 (a NULL sum is 0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"
#include "storage/sql_error.hpp"
#include "team/store/team_run_readers.hpp"

namespace qz::storage {
// A forward declaration is enough because the functions take the connection by reference; code
// that uses one needs the full type.
class Connection;
}

namespace qz::team {

// Says who ran a turn and under which settings. read_member_role_attribution fills it by position,
// so keep the field order: swapping two of the strings would still compile and would mislabel
// turns.
struct TeamTurnAttribution {
  std::string member_role;
  std::string task_id;
  // Signed, unlike the generation in TeamWriteLease. The fallback attribution uses 0 here, so 0
  // alone does not prove that a ledger row was read.
  std::int64_t assignment_generation = 0;
  std::string model;
  std::string effort;
  std::string mode;
  friend bool operator==(const TeamTurnAttribution&, const TeamTurnAttribution&) = default;
};

// One lease, identified by run, session and assignment generation together.
struct TeamWriteLease {
  std::string run_id;
  std::string session_id;
  std::uint64_t assignment_generation = 0;
  // A stored value separate from the assignment generation, and not part of the lookup key.
  std::uint64_t base_generation = 0;
  std::string state;
  std::optional<std::string> reason;
  std::optional<std::int64_t> validated_at;
  std::optional<std::int64_t> invalidated_at;
  friend bool operator==(const TeamWriteLease&, const TeamWriteLease&) = default;
};

// The job recorded for a verification fingerprint, with the run and wave that own it.
struct TeamVerificationClaim {
  std::string owner_run_id;
  std::int64_t owner_wave = 0;
  std::string state;
  // Distinct from state: count_completed_team_verifications tests both, requiring the state
  // 'completed' and a status chosen by the caller.
  std::optional<std::string> status;
  std::optional<std::string> verdict_json;
  friend bool operator==(const TeamVerificationClaim&, const TeamVerificationClaim&) = default;
};

// The credit and quota readings of a run, each as a first and a latest value with its own validity
// flag. The flags are read apart from the readings, so a true flag does not by itself mean that
// the optionals hold values.
struct TeamEconomicDenominators {
  std::optional<double> first_credit_balance;
  std::optional<double> latest_credit_balance;
  // The reader overwrites this default from the row; it shows only in a value built without one.
  bool credit_measurement_valid = true;
  std::optional<double> first_quota_used_percent;
  std::optional<double> latest_quota_used_percent;
  bool quota_measurement_valid = true;
  friend bool operator==(const TeamEconomicDenominators&, const TeamEconomicDenominators&) = default;
};

// A pair read by one statement, so both numbers describe the same set of tasks.
struct TeamTaskCounts {
  std::uint64_t task_count = 0;
  std::uint64_t done_count = 0;
  friend bool operator==(const TeamTaskCounts&, const TeamTaskCounts&) = default;
};

// Counts from the ledger and sums from the totals row, joined in one result.
struct TeamUsageTotals {
  std::uint64_t model_turns = 0;
  // Capped at 9223372036854775807, so a figure at that limit means that much or more.
  std::uint64_t known_tokens = 0;
  std::uint64_t unknown_usage_turns = 0;
  friend bool operator==(const TeamUsageTotals&, const TeamUsageTotals&) = default;
};

struct TeamRuntimeCounters {
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t lock_acquisitions = 0;
  std::uint64_t lock_timeouts = 0;
  std::uint64_t verification_runs = 0;
  std::uint64_t verification_cache_hits = 0;
  std::uint64_t duplicate_verifications_prevented = 0;
  friend bool operator==(const TeamRuntimeCounters&, const TeamRuntimeCounters&) = default;
};

// Covers the run's recorded totals, with the three token figures capped in the same way as in
// TeamUsageTotals.
struct TeamTurnMetricTotals {
  std::uint64_t total_turns = 0;
  std::uint64_t attributed_turns = 0;
  std::uint64_t unknown_identity_turns = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t provider_reported_tokens = 0;
  std::uint64_t rework_tokens = 0;
  friend bool operator==(const TeamTurnMetricTotals&, const TeamTurnMetricTotals&) = default;
};

// Returns the ledger's own id for the turn, not the provider's, which the caller already has.
TeamRead<std::string> find_active_native_child_turn(storage::Connection& connection, std::string_view run_id,
                                                    std::string_view session_id, std::string_view provider_turn_id);
TeamRead<std::string> read_native_child_turn_status(storage::Connection& connection, std::string_view run_id,
                                                    std::string_view session_id, std::string_view provider_turn_id);
// The member's active root turn, else its latest.
TeamRead<TeamTurnAttribution> read_root_turn_attribution(storage::Connection& connection, std::string_view run_id,
                                                         std::string_view session_id);
// Never fails: the member's newest role when it is exactly 'lead' or
// 'worker', else 'unknown' (any failure included), with every other field
// 'unknown' and generation 0.
TeamTurnAttribution read_member_role_attribution(storage::Connection& connection, std::string_view run_id,
                                                 std::string_view session_id);
// Prefer this to read_root_turn_attribution for asking whether a root turn is running, since that
// one falls back to a turn that is not active.
Result<bool, storage::SqlError> root_turn_active_exists(storage::Connection& connection, std::string_view run_id,
                                                        std::string_view session_id);
Result<bool, storage::SqlError> turn_started_before_exists(storage::Connection& connection, std::string_view run_id,
                                                           std::int64_t started_before);
// A generation beyond the signed 64-bit range fails to bind.
TeamRead<TeamWriteLease> read_team_write_lease(storage::Connection& connection, std::string_view run_id,
                                               std::string_view session_id, std::uint64_t assignment_generation);
// The pair holds the base generation, then the state. An oversized generation is an error here as
// well.
TeamRead<std::pair<std::uint64_t, std::string>> read_team_write_lease_state(storage::Connection& connection,
                                                                            std::string_view run_id,
                                                                            std::string_view session_id,
                                                                            std::uint64_t assignment_generation);
TeamRead<TeamVerificationClaim> read_team_verification_claim(storage::Connection& connection,
                                                             std::string_view fingerprint);
// A fingerprint with no matching job gives 0, not an empty value.
Result<std::int64_t, storage::SqlError> count_completed_team_verifications(storage::Connection& connection,
                                                                           std::string_view fingerprint,
                                                                           std::string_view status);
TeamRead<TeamEconomicDenominators> read_team_economic_denominators(storage::Connection& connection,
                                                                   std::string_view run_id);
Result<TeamTaskCounts, storage::SqlError> count_team_tasks_done(storage::Connection& connection,
                                                                std::string_view run_id);
Result<TeamUsageTotals, storage::SqlError> sum_team_usage_totals(storage::Connection& connection,
                                                                 std::string_view run_id);
// No value means that the run has no metrics row; a caller that wants zeros has to supply them.
TeamRead<TeamRuntimeCounters> read_team_runtime_counters(storage::Connection& connection, std::string_view run_id);
Result<TeamTurnMetricTotals, storage::SqlError> sum_team_turn_metrics(storage::Connection& connection,
                                                                      std::string_view run_id);

}  // namespace qz::team
