#pragma once
// OrchestrationRun: one row of orchestration_runs as the interface and the
// store read it (17 columns, in field order).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Row;
}  // namespace qz::storage

namespace qz::orchestration {

struct OrchestrationRun {
  std::string id;
  std::optional<std::string> definition_id;
  std::optional<std::int64_t> definition_version;
  std::string project_path;
  std::string objective;
  std::string specification;
  json::Value plan;
  json::Value policy;
  json::Value budget;
  std::optional<std::string> base_sha;
  OrchestrationRunStatus status = OrchestrationRunStatus::kDraft;
  std::int64_t last_event_seq = 0;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;  // milliseconds since the Unix epoch
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
};

// The select list a run row is decoded from, in field order.
inline constexpr std::string_view kRunColumns =
    "id, definition_id, definition_version, project_path, objective, specification, plan_json, policy_json, "
    "budget_json, base_sha, status, last_event_seq, error_message, created_at, updated_at, started_at, finished_at";

// Column by column, nothing defaulted or repaired: malformed JSON or an
// unknown status fails the row as a conversion error naming its column.
Result<OrchestrationRun, storage::SqlError> decode_run_row(const storage::Row& row);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct EnumTraits<orchestration::OrchestrationRunStatus> {
  using E = orchestration::OrchestrationRunStatus;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kDraft, "draft"},
      {E::kValidating, "validating"},
      {E::kAwaitingApproval, "awaiting_approval"},
      {E::kQueued, "queued"},
      {E::kRunning, "running"},
      {E::kPaused, "paused"},
      {E::kWaitingUser, "waiting_user"},
      {E::kSucceeded, "succeeded"},
      {E::kFailed, "failed"},
      {E::kCancelled, "cancelled"},
      {E::kRecovering, "recovering"},
  });
};

template <>
struct RecordTraits<orchestration::OrchestrationRun> {
  using R = orchestration::OrchestrationRun;
  static constexpr std::string_view name = "OrchestrationRun";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("definitionId", &R::definition_id),
      field("definitionVersion", &R::definition_version), field("projectPath", &R::project_path),
      field("objective", &R::objective), field("specification", &R::specification), field("plan", &R::plan),
      field("policy", &R::policy), field("budget", &R::budget), field("baseSha", &R::base_sha),
      field("status", &R::status), field("lastEventSeq", &R::last_event_seq),
      field("errorMessage", &R::error_message), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at), field("startedAt", &R::started_at), field("finishedAt", &R::finished_at));
};

}  // namespace qz::json
