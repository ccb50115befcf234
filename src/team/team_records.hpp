/*
 * Holds plain data records and, in the second half, the tables that map each one to JSON. The
 * structs carry no logic: other code fills them, and the RecordTraits specialisations pair every
 * member with its camelCase key. A new member therefore needs a line in both halves, or it stays
 * out of the JSON. Some records nest others, so a change to the run or the snapshot also shows in
 * the resume answer. The specialisations must be visible wherever a record is encoded or decoded,
 * which is why they sit beside the structs.
 */
#pragma once
// Team run records sent to the interface: the run, its state snapshot, and
// the answers of scaling, resuming, rebuilding and the metrics commands.
// Also the member entry the interface registers a run with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/session_record.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"

namespace qz::team {

// One member of a run being registered (team_register_run's `members`).
struct TeamMemberSpec {
  std::string session_id;
  // Unsigned, like the spawn slots of a scaling answer, so a negative slot cannot be represented.
  std::uint32_t slot = 0;
  std::string role;  // "lead" or "worker"; other texts are refused by the registration checks
  std::string name;
};

// Status and mode are free texts here; nothing in the record limits them to known values.
struct TeamRunRecord {
  std::string id;
  std::string lead_session_id;
  std::string project_path;
  std::string workspace_path;
  // Signed 64-bit here, while the scaling answer uses unsigned 32-bit multipliers, so moving a
  // value between the two needs a range check.
  std::int64_t multiplier = 0;
  std::string status;
  std::string mode;
  // JSON kept as text: it travels as one string that the receiver has to parse, unlike the
  // snapshot's parts, which are JSON values themselves.
  std::string config_json;
  std::int64_t created_at = 0;
  // Unset is distinct from 0, so a run without a completion time is not mistaken for one completed
  // at time zero.
  std::optional<std::int64_t> completed_at;
};

// The Team state snapshot. Members, tasks, claims, injection and runtime
// state are written by the Team state feature; here they travel as its JSON.
struct TeamStateSnapshot {
  // The run id and lead session repeat what the run record holds, so a snapshot can be sent and
  // matched to its run alone.
  std::string run_id;
  std::string lead_session_id;
  std::string mode;
  bool paused = false;
  bool degraded = false;
  // From here on the members are untyped: a change in their inner shape passes through unnoticed
  // by the compiler, and readers have to check for the keys they need.
  json::Value members;
  json::Value tasks;
  json::Value claims;
  json::Value injection;
  json::Value runtime;
};

// Carries the requested and the target multiplier separately, so the receiver can see when it did
// not get what it asked for. With 2 before, 6 requested and 4 as target, all three numbers are
// reported.
struct TeamScaleResult {
  std::uint32_t previous_multiplier = 0;
  std::uint32_t requested_multiplier = 0;
  std::uint32_t target_multiplier = 0;
  std::uint32_t economic_cap = 0;
  bool policy_limited = false;
  // An empty text by default, so policy_limited is the field to test, not the presence of a
  // reason.
  std::string policy_reason;
  // Slots are numbers while the two lists below hold session ids: a slot to be filled has no
  // session yet to name.
  std::vector<std::uint32_t> spawn_slots;
  std::vector<std::string> draining_session_ids;
  std::vector<std::string> close_now_session_ids;
};

// Shared by the resume and rebuild answers, so both describe a worker in the same shape.
struct TeamWorkerOutcome {
  agents::SessionRecord session;
  bool rebuilt = false;
};

// Ties a message to one session, which lets a failure be reported next to the workers that
// succeeded.
struct TeamWorkerFailure {
  std::string session_id;
  std::string message;
};

// Successes and failures are separate lists, so an answer can be partly successful; a non-empty
// failures list does not mean that workers is empty.
struct TeamResumeResult {
  TeamRunRecord run;
  TeamStateSnapshot snapshot;
  std::vector<TeamWorkerOutcome> workers;
  std::vector<TeamWorkerFailure> failures;
};

// team_rebuild's answer.
struct TeamRebuildResult {
  // Exactly one worker, and no failure list as in the resume answer: a failed rebuild has no place
  // in this record.
  TeamWorkerOutcome worker;
  TeamStateSnapshot snapshot;
};

// Percentages are absent when they cannot be computed (written as null, as
// are values that are not finite).
struct TeamP1Metrics {
  // The counters start at 0 and cannot express "not known"; turns lacking an identity or usage
  // figures have counters of their own.
  std::string run_id;
  std::uint64_t total_turns = 0;
  std::uint64_t attributed_turns = 0;
  std::uint64_t unknown_identity_turns = 0;
  std::uint64_t unknown_usage_turns = 0;
  std::uint64_t known_tokens = 0;
  // Kept apart from known_tokens rather than added to it, so a reader should not assume that the
  // two can be summed.
  std::uint64_t provider_reported_tokens = 0;
  std::uint64_t rework_tokens = 0;
  std::optional<double> rework_percent;
  std::uint64_t lock_wait_ms = 0;
  std::uint64_t wall_clock_ms = 0;
  std::optional<double> lock_wait_percent;
  std::uint64_t lock_acquisitions = 0;
  std::uint64_t lock_timeouts = 0;
  std::uint64_t verification_runs = 0;
  std::uint64_t verification_cache_hits = 0;
  std::uint64_t duplicate_verifications_prevented = 0;
};

// Shares some key names with the first metrics record, such as knownTokens and unknownUsageTurns,
// but is a separate record with its own values.
struct TeamP2Metrics {
  std::string run_id;
  std::uint64_t accepted_criteria = 0;
  std::uint64_t total_criteria = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t model_turns = 0;
  std::uint64_t known_tokens = 0;
  std::uint64_t unknown_usage_turns = 0;
  // Optional because a spend of 0 is a real figure and must stay distinct from a spend that is not
  // known.
  std::optional<double> credits_spent;
  std::optional<double> quota_percent_spent;
};

}  // namespace qz::team

namespace qz::json {

// The quoted keys are the contract with the interface. A C++ member can be renamed freely, but
// changing a key breaks registrations that still send the old one.
template <>
struct RecordTraits<team::TeamMemberSpec> {
  using R = team::TeamMemberSpec;
  static constexpr std::string_view name = "TeamMemberSpec";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id), field("slot", &R::slot),
                                                 field("role", &R::role), field("name", &R::name));
};

// Times and the multiplier are mapped as plain numbers, with no unit or date format added by the
// mapping.
template <>
struct RecordTraits<team::TeamRunRecord> {
  using R = team::TeamRunRecord;
  static constexpr std::string_view name = "TeamRunRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("leadSessionId", &R::lead_session_id), field("projectPath", &R::project_path),
      field("workspacePath", &R::workspace_path), field("multiplier", &R::multiplier), field("status", &R::status),
      field("mode", &R::mode), field("configJson", &R::config_json), field("createdAt", &R::created_at),
      field("completedAt", &R::completed_at));
};

// The five JSON values are placed under their keys as they are, so their inner key names are
// decided where they are built, not here.
template <>
struct RecordTraits<team::TeamStateSnapshot> {
  using R = team::TeamStateSnapshot;
  static constexpr std::string_view name = "TeamStateSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("leadSessionId", &R::lead_session_id), field("mode", &R::mode),
      field("paused", &R::paused), field("degraded", &R::degraded), field("members", &R::members),
      field("tasks", &R::tasks), field("claims", &R::claims), field("injection", &R::injection),
      field("runtime", &R::runtime));
};

// The slot and session lists map to JSON arrays; an empty one says that there is nothing to do of
// that kind.
template <>
struct RecordTraits<team::TeamScaleResult> {
  using R = team::TeamScaleResult;
  static constexpr std::string_view name = "TeamScaleResult";
  static constexpr auto fields = std::make_tuple(
      field("previousMultiplier", &R::previous_multiplier), field("requestedMultiplier", &R::requested_multiplier),
      field("targetMultiplier", &R::target_multiplier), field("economicCap", &R::economic_cap),
      field("policyLimited", &R::policy_limited), field("policyReason", &R::policy_reason),
      field("spawnSlots", &R::spawn_slots), field("drainingSessionIds", &R::draining_session_ids),
      field("closeNowSessionIds", &R::close_now_session_ids));
};

// "session" nests a whole session record, whose own keys come from its mapping in the agents code.
template <>
struct RecordTraits<team::TeamWorkerOutcome> {
  using R = team::TeamWorkerOutcome;
  static constexpr std::string_view name = "TeamWorkerOutcome";
  static constexpr auto fields = std::make_tuple(field("session", &R::session), field("rebuilt", &R::rebuilt));
};

template <>
struct RecordTraits<team::TeamWorkerFailure> {
  using R = team::TeamWorkerFailure;
  static constexpr std::string_view name = "TeamWorkerFailure";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id), field("message", &R::message));
};

// The nested records reuse their own mappings, so a key changed in one of those tables changes
// here too.
template <>
struct RecordTraits<team::TeamResumeResult> {
  using R = team::TeamResumeResult;
  static constexpr std::string_view name = "TeamResumeResult";
  static constexpr auto fields = std::make_tuple(field("run", &R::run), field("snapshot", &R::snapshot),
                                                 field("workers", &R::workers), field("failures", &R::failures));
};

template <>
struct RecordTraits<team::TeamRebuildResult> {
  using R = team::TeamRebuildResult;
  static constexpr std::string_view name = "TeamRebuildResult";
  static constexpr auto fields = std::make_tuple(field("worker", &R::worker), field("snapshot", &R::snapshot));
};

// The percentages are carried as computed elsewhere; the mapping does not derive them from the
// counters beside them.
template <>
struct RecordTraits<team::TeamP1Metrics> {
  using R = team::TeamP1Metrics;
  static constexpr std::string_view name = "TeamP1Metrics";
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

// The spend figures are optional members, so each can be absent on its own without affecting the
// other.
template <>
struct RecordTraits<team::TeamP2Metrics> {
  using R = team::TeamP2Metrics;
  static constexpr std::string_view name = "TeamP2Metrics";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("acceptedCriteria", &R::accepted_criteria),
      field("totalCriteria", &R::total_criteria), field("elapsedMs", &R::elapsed_ms),
      field("modelTurns", &R::model_turns), field("knownTokens", &R::known_tokens),
      field("unknownUsageTurns", &R::unknown_usage_turns), field("creditsSpent", &R::credits_spent),
      field("quotaPercentSpent", &R::quota_percent_spent));
};

}  // namespace qz::json
