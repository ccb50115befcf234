/*
 * Holds a Team state snapshot as plain value structs with no behaviour, and describes each one to
 * the JSON layer through a RecordTraits specialisation. A trait pairs every JSON key with a
 * pointer to the member it stands for, so the structs know nothing of JSON. TeamRuntimeStatus
 * gathers the concurrency, usage, adaptive, economics and observability parts by value, while
 * members, tasks, claims and the injection limiter stand alone. Nothing here computes or
 * cross-checks totals, rates or flags: whoever fills a struct must keep its fields consistent. A
 * new member reaches the JSON only once its trait lists it too.
 */
#pragma once
// The typed parts of a Team state snapshot: members, tasks, claims, the
// injected-turn limiter and the runtime sub-record, with their JSON forms.
// Every key is always written; optional values are null, and doubles that
// are not finite are written as null too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "team/store/team_metrics.hpp"

namespace qz::team {

// A snapshot row for one member, owning its strings, so it stays valid after the source it was
// filled from changes or goes away. Role and status are free strings here; no set of permitted
// values is enforced by the type.
struct TeamMemberState {
  std::string session_id;
  std::string name;
  std::uint32_t slot = 0;
  std::string role;
  std::string status;
  // Unset is written as null, which differs from an empty string: clear it with reset() rather
  // than by assigning "".
  std::optional<std::string> current_task;
  std::uint32_t violations_on_current = 0;
  bool uncoordinated = false;
  std::int64_t last_activity_ms = 0;
  std::int64_t last_item_activity_ms = 0;
};

// Here files and depends_on are owned lists that may be empty; being plain vectors, they have no
// separate "unknown" state. The type does not check that a dependency names an existing task or
// that the graph is free of cycles.
struct TeamTaskState {
  std::string label;
  std::string title;
  std::string goal;
  std::vector<std::string> files;
  std::vector<std::string> depends_on;
  std::uint64_t wave_index = 0;
  std::string status;
  // Both this and the summary start unset, so a fresh task shows null for each until a value is
  // stored.
  std::optional<std::string> assigned;
  std::optional<std::string> summary;
  std::uint64_t assignment_generation = 0;
};

// Ties a task and a session to one glob. There is room for a single pattern, so a task that claims
// three patterns needs three of these records with the same task and session.
struct TeamClaimState {
  std::string task_id;
  std::string session_id;
  std::string glob;
};

// The counters and the average are separate stored values. Successes and failures are not forced
// to add up to the attempts, and a zero average is also the starting value, so it reads the same
// before any delivery has been measured.
struct TeamInjectionStatus {
  std::uint32_t used_last_hour = 0;
  std::uint32_t cap_per_hour = 0;
  bool breaker_tripped = false;
  std::uint64_t delivery_attempts = 0;
  std::uint64_t delivery_successes = 0;
  std::uint64_t delivery_failures = 0;
  std::uint64_t average_delivery_latency_ms = 0;
  std::uint32_t suggested_cap_per_hour = 0;
};

// All values are unsigned, so a writer that derives free slots by subtraction must guard the case
// where more are occupied than the cap allows: a cap of 4 with 5 occupied would wrap to a huge
// number instead of giving -1.
struct TeamConcurrencyStatus {
  std::uint64_t model_turn_cap = 0;
  std::uint64_t active_root_turns = 0;
  std::uint64_t active_native_children = 0;
  std::uint64_t occupied_slots = 0;
  std::uint64_t available_slots = 0;
  std::uint64_t worker_parallelism_limit = 0;
};

struct TeamMemberUsageState {
  std::string session_id;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t observed_turns = 0;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  // Three states: unset is written as null, and false is a known answer. Test has_value() before
  // reading it, because the optional's own truth value says only whether it is set.
  std::optional<bool> fast_mode;
};

struct TeamUsageStatus {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t observed_turns = 0;
  // This and the three optionals after it keep "not known" apart from zero. A balance of 0.0 is a
  // real reading, while an unset one is null.
  std::optional<double> account_used_percent;
  std::optional<double> account_credit_balance;
  std::optional<double> burn_tokens_per_minute;
  std::optional<std::uint64_t> forecast_minutes_to_limit;
  // The per-member breakdown is held beside the totals above, and neither is derived from the
  // other. Code that changes one has to update the other.
  std::vector<TeamMemberUsageState> members;
};

// A default record describes the neutral state: enabled, multiplier 1 requested, recommended and
// supported by evidence, no pressure and no promotion.
struct TeamAdaptiveStatus {
  bool enabled = true;
  std::uint64_t requested_multiplier = 1;
  std::uint64_t recommended_multiplier = 1;
  std::string reason;
  bool quota_pressure = false;
  std::uint64_t evidence_max_multiplier = 1;
  std::string evidence_state = "no_plan";
  bool promotion_eligible = false;
};

// Only the per-credit rate can be unset. The other rates are plain doubles starting at 0, yet
// their keys can still be null in the JSON: 0.0 / 0.0 gives NaN, which is not finite.
struct TeamMultiplierProjection {
  std::uint64_t multiplier = 0;
  double criteria_per_minute = 0;
  std::optional<double> criteria_per_credit;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t model_turns = 0;
  std::uint64_t known_tokens = 0;
  double duplicate_check_rate = 0;
  double verifier_cache_hit_rate = 0;
};

struct TeamEconomicsStatus {
  std::uint64_t accepted_criteria = 0;
  std::uint64_t total_criteria = 0;
  std::uint64_t elapsed_ms = 0;
  std::optional<double> criteria_per_minute;
  std::optional<double> criteria_per_credit;
  std::optional<double> credits_spent;
  std::optional<double> quota_percent_spent;
  std::optional<double> known_tokens_per_criterion;
  std::optional<std::string> workload_fingerprint;
  std::optional<std::string> workload_shape;
  // Optional, but it starts with a value, so an untouched record writes "no_plan" and not null;
  // null needs an explicit reset(). The same text is the default in TeamAdaptiveStatus, where the
  // field is a plain string, so change both together.
  std::optional<std::string> evidence_state = "no_plan";
  std::uint64_t evidence_max_multiplier = 1;
  bool promotion_eligible = false;
  // This default text belongs with the "no_plan" state above. Code that sets another state should
  // replace the reason as well, or the two will contradict each other.
  std::string reason = "waiting for a Team plan before evaluating economic fan-out";
  std::optional<std::string> benchmark_cohort_id;
  std::optional<std::string> quota_basis;
  std::optional<double> marginal_speedup_percent;
  std::optional<double> marginal_quota_burn_percent;
  std::optional<double> serial_usage_overhead_percent;
  std::optional<bool> serial_usage_within_budget;
  // Each projection is absent as a whole or present as a whole. The member's name does not set the
  // multiplier inside it, which starts at 0, so the writer must fill that in too.
  std::optional<TeamMultiplierProjection> one_x;
  std::optional<TeamMultiplierProjection> three_x;
  std::optional<TeamMultiplierProjection> five_x;
};

// The latest runtime metrics of a run with the three budget flags derived
// from them. The run id it inherits is not part of its JSON form.
struct TeamObservabilityStatus : team::TeamRuntimeMetrics {
  // The flags are stored, not computed on access, and start as false. Changing an inherited metric
  // later leaves them stale, and copying this record into a plain TeamRuntimeMetrics drops them.
  bool rework_budget_exceeded = false;
  bool rework_admission_blocked = false;
  bool lock_wait_budget_exceeded = false;
};

// Takes the metrics by const reference and returns a separate record, so the caller's metrics stay
// unchanged and the result is the only output.
[[nodiscard]] TeamObservabilityStatus observe_team_runtime_metrics(const team::TeamRuntimeMetrics& metrics);

struct TeamRuntimeStatus {
  std::string phase;
  std::string cancellation;
  std::uint64_t cancellation_epoch = 0;
  // The sections are held by value and are not optional, so each is present even before it has
  // been filled, showing its own defaults.
  TeamConcurrencyStatus concurrency;
  TeamUsageStatus usage;
  TeamAdaptiveStatus adaptive;
  TeamEconomicsStatus economics;
  TeamObservabilityStatus observability;
};

}  // namespace qz::team

namespace qz::json {

template <>
struct RecordTraits<team::TeamMemberState> {
  using R = team::TeamMemberState;
  static constexpr std::string_view name = "TeamMemberState";
  // The compiler rejects an entry whose member was renamed or removed, but it cannot notice a
  // misspelt key or a member left out of the list.
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("name", &R::name), field("slot", &R::slot), field("role", &R::role),
      field("status", &R::status), field("currentTask", &R::current_task),
      field("violationsOnCurrent", &R::violations_on_current), field("uncoordinated", &R::uncoordinated),
      field("lastActivityMs", &R::last_activity_ms), field("lastItemActivityMs", &R::last_item_activity_ms));
};

template <>
struct RecordTraits<team::TeamTaskState> {
  using R = team::TeamTaskState;
  static constexpr std::string_view name = "TeamTaskState";
  static constexpr auto fields = std::make_tuple(
      field("label", &R::label), field("title", &R::title), field("goal", &R::goal), field("files", &R::files),
      field("dependsOn", &R::depends_on), field("waveIndex", &R::wave_index), field("status", &R::status),
      field("assigned", &R::assigned), field("summary", &R::summary),
      field("assignmentGeneration", &R::assignment_generation));
};

template <>
struct RecordTraits<team::TeamClaimState> {
  using R = team::TeamClaimState;
  static constexpr std::string_view name = "TeamClaimState";
  static constexpr auto fields =
      std::make_tuple(field("taskId", &R::task_id), field("sessionId", &R::session_id), field("glob", &R::glob));
};

template <>
struct RecordTraits<team::TeamInjectionStatus> {
  using R = team::TeamInjectionStatus;
  static constexpr std::string_view name = "TeamInjectionStatus";
  static constexpr auto fields = std::make_tuple(
      field("usedLastHour", &R::used_last_hour), field("capPerHour", &R::cap_per_hour),
      field("breakerTripped", &R::breaker_tripped), field("deliveryAttempts", &R::delivery_attempts),
      field("deliverySuccesses", &R::delivery_successes), field("deliveryFailures", &R::delivery_failures),
      field("averageDeliveryLatencyMs", &R::average_delivery_latency_ms),
      field("suggestedCapPerHour", &R::suggested_cap_per_hour));
};

template <>
struct RecordTraits<team::TeamConcurrencyStatus> {
  using R = team::TeamConcurrencyStatus;
  static constexpr std::string_view name = "TeamConcurrencyStatus";
  static constexpr auto fields = std::make_tuple(
      field("modelTurnCap", &R::model_turn_cap), field("activeRootTurns", &R::active_root_turns),
      field("activeNativeChildren", &R::active_native_children), field("occupiedSlots", &R::occupied_slots),
      field("availableSlots", &R::available_slots), field("workerParallelismLimit", &R::worker_parallelism_limit));
};

template <>
struct RecordTraits<team::TeamMemberUsageState> {
  using R = team::TeamMemberUsageState;
  // The name drops the "State" suffix of the C++ type, unlike the other records here. It is a
  // separate literal, so renaming the struct does not alter it.
  static constexpr std::string_view name = "TeamMemberUsage";
  static constexpr auto fields = std::make_tuple(
      field("sessionId", &R::session_id), field("inputTokens", &R::input_tokens),
      field("outputTokens", &R::output_tokens), field("reasoningTokens", &R::reasoning_tokens),
      field("cachedInputTokens", &R::cached_input_tokens), field("observedTurns", &R::observed_turns),
      field("model", &R::model), field("effort", &R::effort), field("fastMode", &R::fast_mode));
};

template <>
struct RecordTraits<team::TeamUsageStatus> {
  using R = team::TeamUsageStatus;
  static constexpr std::string_view name = "TeamUsageStatus";
  // The last entry is a list of records that have their own trait. Keep that specialisation above
  // this one: C++ requires an explicit specialisation to be declared before anything would
  // instantiate it.
  static constexpr auto fields = std::make_tuple(
      field("inputTokens", &R::input_tokens), field("outputTokens", &R::output_tokens),
      field("reasoningTokens", &R::reasoning_tokens), field("cachedInputTokens", &R::cached_input_tokens),
      field("observedTurns", &R::observed_turns), field("accountUsedPercent", &R::account_used_percent),
      field("accountCreditBalance", &R::account_credit_balance),
      field("burnTokensPerMinute", &R::burn_tokens_per_minute),
      field("forecastMinutesToLimit", &R::forecast_minutes_to_limit), field("members", &R::members));
};

template <>
struct RecordTraits<team::TeamAdaptiveStatus> {
  using R = team::TeamAdaptiveStatus;
  static constexpr std::string_view name = "TeamAdaptiveStatus";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &R::enabled), field("requestedMultiplier", &R::requested_multiplier),
      field("recommendedMultiplier", &R::recommended_multiplier), field("reason", &R::reason),
      field("quotaPressure", &R::quota_pressure), field("evidenceMaxMultiplier", &R::evidence_max_multiplier),
      field("evidenceState", &R::evidence_state), field("promotionEligible", &R::promotion_eligible));
};

template <>
struct RecordTraits<team::TeamMultiplierProjection> {
  using R = team::TeamMultiplierProjection;
  static constexpr std::string_view name = "TeamMultiplierProjection";
  static constexpr auto fields = std::make_tuple(
      field("multiplier", &R::multiplier), field("criteriaPerMinute", &R::criteria_per_minute),
      field("criteriaPerCredit", &R::criteria_per_credit), field("elapsedMs", &R::elapsed_ms),
      field("modelTurns", &R::model_turns), field("knownTokens", &R::known_tokens),
      field("duplicateCheckRate", &R::duplicate_check_rate), field("verifierCacheHitRate", &R::verifier_cache_hit_rate));
};

template <>
struct RecordTraits<team::TeamEconomicsStatus> {
  using R = team::TeamEconomicsStatus;
  static constexpr std::string_view name = "TeamEconomicsStatus";
  static constexpr auto fields = std::make_tuple(
      field("acceptedCriteria", &R::accepted_criteria), field("totalCriteria", &R::total_criteria),
      field("elapsedMs", &R::elapsed_ms), field("criteriaPerMinute", &R::criteria_per_minute),
      field("criteriaPerCredit", &R::criteria_per_credit), field("creditsSpent", &R::credits_spent),
      field("quotaPercentSpent", &R::quota_percent_spent),
      field("knownTokensPerCriterion", &R::known_tokens_per_criterion),
      field("workloadFingerprint", &R::workload_fingerprint), field("workloadShape", &R::workload_shape),
      field("evidenceState", &R::evidence_state), field("evidenceMaxMultiplier", &R::evidence_max_multiplier),
      field("promotionEligible", &R::promotion_eligible), field("reason", &R::reason),
      field("benchmarkCohortId", &R::benchmark_cohort_id), field("quotaBasis", &R::quota_basis),
      field("marginalSpeedupPercent", &R::marginal_speedup_percent),
      field("marginalQuotaBurnPercent", &R::marginal_quota_burn_percent),
      field("serialUsageOverheadPercent", &R::serial_usage_overhead_percent),
      field("serialUsageWithinBudget", &R::serial_usage_within_budget), field("oneX", &R::one_x),
      field("threeX", &R::three_x), field("fiveX", &R::five_x));
};

template <>
struct RecordTraits<team::TeamObservabilityStatus> {
  using R = team::TeamObservabilityStatus;
  static constexpr std::string_view name = "TeamObservabilityStatus";
  // Inherited metrics and the three flags are listed side by side, giving one flat object without
  // a nested metrics object. For an inherited member, &R::total_turns has the type of a pointer
  // into the base class that declares it, not into R, so field() has to accept both kinds.
  static constexpr auto fields = std::make_tuple(
      field("totalTurns", &R::total_turns), field("attributedTurns", &R::attributed_turns),
      field("unknownIdentityTurns", &R::unknown_identity_turns), field("unknownUsageTurns", &R::unknown_usage_turns),
      field("knownTokens", &R::known_tokens), field("providerReportedTokens", &R::provider_reported_tokens),
      field("reworkTokens", &R::rework_tokens), field("reworkPercent", &R::rework_percent),
      field("lockWaitMs", &R::lock_wait_ms), field("wallClockMs", &R::wall_clock_ms),
      field("lockWaitPercent", &R::lock_wait_percent), field("lockAcquisitions", &R::lock_acquisitions),
      field("lockTimeouts", &R::lock_timeouts), field("verificationRuns", &R::verification_runs),
      field("verificationCacheHits", &R::verification_cache_hits),
      field("duplicateVerificationsPrevented", &R::duplicate_verifications_prevented),
      field("reworkBudgetExceeded", &R::rework_budget_exceeded),
      field("reworkAdmissionBlocked", &R::rework_admission_blocked),
      field("lockWaitBudgetExceeded", &R::lock_wait_budget_exceeded));
};

template <>
struct RecordTraits<team::TeamRuntimeStatus> {
  using R = team::TeamRuntimeStatus;
  static constexpr std::string_view name = "TeamRuntimeStatus";
  // Five of these entries are nested records, each described by its own trait above, so a change
  // to a section's keys is made there and not here.
  static constexpr auto fields = std::make_tuple(
      field("phase", &R::phase), field("cancellation", &R::cancellation),
      field("cancellationEpoch", &R::cancellation_epoch), field("concurrency", &R::concurrency),
      field("usage", &R::usage), field("adaptive", &R::adaptive), field("economics", &R::economics),
      field("observability", &R::observability));
};

}  // namespace qz::json
