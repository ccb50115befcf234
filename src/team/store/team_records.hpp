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
#include "team/store/team_metrics.hpp"

namespace qz::team {

// One member of a run being registered (team_register_run's `members`).
struct TeamMemberSpec {
  std::string session_id;
  std::uint32_t slot = 0;
  std::string role;  // "lead" or "worker"; other texts are refused by the registration checks
  std::string name;
};

struct TeamRunRecord {
  std::string id;
  std::string lead_session_id;
  std::string project_path;
  std::string workspace_path;
  std::int64_t multiplier = 0;
  std::string status;
  std::string mode;
  std::string config_json;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> completed_at;
};

// The Team state snapshot. Members, tasks, claims, injection and runtime
// travel as the JSON of their records (team/team_state_records.hpp); a
// snapshot taken without its runtime sub-record leaves the key out.
struct TeamStateSnapshot {
  std::string run_id;
  std::string lead_session_id;
  std::string mode;
  bool paused = false;
  bool degraded = false;
  json::Value members;
  json::Value tasks;
  json::Value claims;
  json::Value injection;
  std::optional<json::Value> runtime;
};

struct TeamScaleResult {
  std::uint32_t previous_multiplier = 0;
  std::uint32_t requested_multiplier = 0;
  std::uint32_t target_multiplier = 0;
  std::uint32_t economic_cap = 0;
  bool policy_limited = false;
  std::string policy_reason;
  std::vector<std::uint32_t> spawn_slots;
  std::vector<std::string> draining_session_ids;
  std::vector<std::string> close_now_session_ids;
};

struct TeamWorkerOutcome {
  agents::SessionRecord session;
  bool rebuilt = false;
};

struct TeamWorkerFailure {
  std::string session_id;
  std::string message;
};

struct TeamResumeResult {
  TeamRunRecord run;
  TeamStateSnapshot snapshot;
  std::vector<TeamWorkerOutcome> workers;
  std::vector<TeamWorkerFailure> failures;
};

// team_rebuild's answer.
struct TeamRebuildResult {
  TeamWorkerOutcome worker;
  TeamStateSnapshot snapshot;
};

// The metrics commands answer with the records the metric reads build.
// Percentages are absent when they cannot be computed (written as null, as
// are values that are not finite).
using TeamP1Metrics = team::TeamRuntimeMetrics;
using TeamP2Metrics = team::TeamAcceptanceMetrics;

}  // namespace qz::team

namespace qz::json {

template <>
struct RecordTraits<team::TeamMemberSpec> {
  using R = team::TeamMemberSpec;
  static constexpr std::string_view name = "TeamMemberSpec";
  static constexpr auto fields = std::make_tuple(field("sessionId", &R::session_id), field("slot", &R::slot),
                                                 field("role", &R::role), field("name", &R::name));
};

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

template <>
struct RecordTraits<team::TeamStateSnapshot> {
  using R = team::TeamStateSnapshot;
  static constexpr std::string_view name = "TeamStateSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("leadSessionId", &R::lead_session_id), field("mode", &R::mode),
      field("paused", &R::paused), field("degraded", &R::degraded), field("members", &R::members),
      field("tasks", &R::tasks), field("claims", &R::claims), field("injection", &R::injection),
      field("runtime", &R::runtime).skip_if_none());
};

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

}  // namespace qz::json
