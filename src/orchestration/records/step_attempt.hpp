#pragma once
// OrchestrationStepAttempt: one row of orchestration_step_attempts (19
// columns, in field order). A step is a plan node; its id is the node id.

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
}

namespace qz::orchestration {

struct OrchestrationStepAttempt {
  std::string id;
  std::string run_id;
  std::string node_id;
  std::int64_t attempt = 0;  // 1 for the first attempt of a node
  OrchestrationStepStatus status = OrchestrationStepStatus::kPending;
  json::Value executor;
  std::optional<std::string> session_id;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  json::Value input;
  json::Value output;
  std::optional<std::string> error_message;
  std::optional<double> cost_usd;  // present only when the cost is known
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<std::int64_t> started_at;  // milliseconds since the Unix epoch
  std::optional<std::int64_t> finished_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

// The select list an attempt row is decoded from, in field order. The cost
// is selected only when cost_usd_known is 1; the reservation columns are
// not part of the record.
inline constexpr std::string_view kStepAttemptColumns =
    "id, run_id, node_id, attempt, status, executor_json, session_id, worktree_path, branch, input_json, "
    "output_json, error_message, CASE WHEN cost_usd_known = 1 THEN cost_usd ELSE NULL END, input_tokens, "
    "output_tokens, started_at, finished_at, created_at, updated_at";

// Column by column: an unknown status or malformed JSON fails the row as a
// conversion error naming its column; an INTEGER column refuses a REAL.
Result<OrchestrationStepAttempt, storage::SqlError> decode_step_attempt_row(const storage::Row& row);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct EnumTraits<orchestration::OrchestrationStepStatus> {
  using E = orchestration::OrchestrationStepStatus;
  static constexpr auto names = std::to_array<EnumName<E>>({
      {E::kPending, "pending"},
      {E::kReady, "ready"},
      {E::kRunning, "running"},
      {E::kVerifying, "verifying"},
      {E::kWaitingApproval, "waiting_approval"},
      {E::kMerging, "merging"},
      {E::kSucceeded, "succeeded"},
      {E::kFailed, "failed"},
      {E::kSkipped, "skipped"},
      {E::kCancelled, "cancelled"},
  });
};

template <>
struct RecordTraits<orchestration::OrchestrationStepAttempt> {
  using R = orchestration::OrchestrationStepAttempt;
  static constexpr std::string_view name = "OrchestrationStepAttempt";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("nodeId", &R::node_id), field("attempt", &R::attempt),
      field("status", &R::status), field("executor", &R::executor), field("sessionId", &R::session_id),
      field("worktreePath", &R::worktree_path), field("branch", &R::branch), field("input", &R::input),
      field("output", &R::output), field("errorMessage", &R::error_message), field("costUsd", &R::cost_usd),
      field("inputTokens", &R::input_tokens), field("outputTokens", &R::output_tokens),
      field("startedAt", &R::started_at), field("finishedAt", &R::finished_at), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};

}  // namespace qz::json
