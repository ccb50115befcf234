#pragma once
// The approval, artifact, definition and merge-operation rows of the
// orchestration store, each decoded from its fixed select list. The queries
// that select them belong to their callers; each selects exactly the list
// given here, in this order. Texts such as an approval's status and kind
// stay texts: what they mean is decided by the callers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Row;
}

namespace qz::orchestration {

struct OrchestrationApproval {
  std::string id;
  std::string run_id;
  std::optional<std::string> step_id;  // absent for run-level approvals
  std::optional<std::int64_t> attempt;
  std::optional<std::string> snapshot_sha;
  std::optional<std::string> binding_key;
  std::optional<std::string> request_hash;
  std::optional<std::string> command;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> timeout_ms;
  std::string kind;
  std::string prompt;
  std::string status;  // "pending", "approved", "rejected" or "cancelled"
  std::int64_t requested_at = 0;
  std::optional<std::int64_t> decided_at;
  std::optional<std::string> decided_by;
  std::optional<std::string> note;

  friend bool operator==(const OrchestrationApproval&, const OrchestrationApproval&) = default;
};
inline constexpr std::string_view kApprovalColumns =
    "id, run_id, step_id, attempt, snapshot_sha, binding_key, request_hash, command, cwd, timeout_ms, kind, prompt, "
    "status, requested_at, decided_at, decided_by, note";

struct OrchestrationArtifact {
  std::string id;
  std::string run_id;
  std::optional<std::string> step_id;
  std::optional<std::int64_t> attempt;
  std::string kind;
  std::string name;
  std::string uri;  // may be empty
  std::optional<std::string> sha256;
  json::Value metadata;
  std::int64_t created_at = 0;
};
inline constexpr std::string_view kArtifactColumns =
    "id, run_id, step_id, attempt, kind, name, uri, sha256, metadata_json, created_at";

struct OrchestrationDefinition {
  std::string id;
  std::optional<std::string> project_path;  // absent when not tied to a project
  std::string name;
  std::string description;
  std::int64_t version = 0;
  json::Value plan;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
inline constexpr std::string_view kDefinitionColumns =
    "id, project_path, name, description, version, plan_json, created_at, updated_at";

// The merge as recorded before it happens; status, result_json and
// completed_at are read separately by the callers that need them.
struct OrchestrationMergeOperation {
  std::string operation_key;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string source_branch;
  std::string target_branch;
  std::string source_sha;
  std::string target_sha;
  std::int64_t created_at = 0;
};
inline constexpr std::string_view kMergeOperationColumns =
    "operation_key, run_id, step_id, attempt, source_branch, target_branch, source_sha, target_sha, created_at";

// Column by column in list order; the first column that cannot be decoded
// fails the row with the SQLite layer's error naming its index.
Result<OrchestrationApproval, storage::SqlError> decode_approval_row(const storage::Row& row);
Result<OrchestrationArtifact, storage::SqlError> decode_artifact_row(const storage::Row& row);
Result<OrchestrationDefinition, storage::SqlError> decode_definition_row(const storage::Row& row);
Result<OrchestrationMergeOperation, storage::SqlError> decode_merge_operation_row(const storage::Row& row);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationApproval> {
  using R = orchestration::OrchestrationApproval;
  static constexpr std::string_view name = "OrchestrationApproval";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("snapshotSha", &R::snapshot_sha), field("bindingKey", &R::binding_key),
      field("requestHash", &R::request_hash), field("command", &R::command), field("cwd", &R::cwd),
      field("timeoutMs", &R::timeout_ms), field("kind", &R::kind), field("prompt", &R::prompt),
      field("status", &R::status), field("requestedAt", &R::requested_at), field("decidedAt", &R::decided_at),
      field("decidedBy", &R::decided_by), field("note", &R::note));
};

template <>
struct RecordTraits<orchestration::OrchestrationArtifact> {
  using R = orchestration::OrchestrationArtifact;
  static constexpr std::string_view name = "OrchestrationArtifact";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt),
      field("kind", &R::kind), field("name", &R::name), field("uri", &R::uri), field("sha256", &R::sha256),
      field("metadata", &R::metadata), field("createdAt", &R::created_at));
};

template <>
struct RecordTraits<orchestration::OrchestrationDefinition> {
  using R = orchestration::OrchestrationDefinition;
  static constexpr std::string_view name = "OrchestrationDefinition";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("projectPath", &R::project_path), field("name", &R::name),
                      field("description", &R::description), field("version", &R::version), field("plan", &R::plan),
                      field("createdAt", &R::created_at), field("updatedAt", &R::updated_at));
};

template <>
struct RecordTraits<orchestration::OrchestrationMergeOperation> {
  using R = orchestration::OrchestrationMergeOperation;
  static constexpr std::string_view name = "OrchestrationMergeOperation";
  static constexpr auto fields = std::make_tuple(
      field("operationKey", &R::operation_key), field("runId", &R::run_id), field("stepId", &R::step_id),
      field("attempt", &R::attempt), field("sourceBranch", &R::source_branch), field("targetBranch", &R::target_branch),
      field("sourceSha", &R::source_sha), field("targetSha", &R::target_sha), field("createdAt", &R::created_at));
};

}  // namespace qz::json
