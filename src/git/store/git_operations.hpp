#pragma once
// Git operation records: one row per guarded git operation, addressed by its
// repository key (the repository path, or the project path where an older
// row has none), and the compare-and-set claim that reserves a record for
// recovery.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Database;
class Row;
}  // namespace qz::storage

namespace qz::git {

struct GitOperationRecord {
  std::string id;
  std::string project_path;
  std::string repository_path;  // as read: the repository key
  std::optional<std::string> session_id;
  std::string operation;
  std::string status;
  std::string message;
  std::optional<std::string> before_head_sha;
  std::optional<std::string> after_head_sha;
  std::optional<std::string> branch;
  std::optional<std::string> before_proof_json;
  std::optional<std::string> after_proof_json;
  std::optional<std::string> undo_token_json;
  std::optional<std::string> error_kind;
  std::optional<std::string> error_message;
  std::int64_t created_at = 0;
  std::string recovery_status = "unavailable";
  std::optional<std::string> recovery_error;
  std::optional<std::int64_t> recovered_at;
  friend bool operator==(const GitOperationRecord&, const GitOperationRecord&) = default;
};

// Maps the nineteen columns of the record select list.
Result<GitOperationRecord, storage::SqlError> map_git_operation_row(const storage::Row& row);

// "Insert git operation record: " + error.
Result<void> insert_git_operation_record(storage::Database& database, const GitOperationRecord& record);
// Absent unless id and repository key both match. "Read Git operation record: " + error.
Result<std::optional<GitOperationRecord>> get_git_operation_record(storage::Database& database, std::string_view id,
                                                                   std::string_view repository_path);
// Newest first, ties by id descending; a limit beyond the signed 64-bit range
// lists everything. "Prepare Git operation list: ", "Query Git operation
// list: ", "Decode Git operation row: " + error.
Result<std::vector<GitOperationRecord>> list_git_operation_records(storage::Database& database,
                                                                   std::string_view repository_path,
                                                                   std::uint64_t limit);
// Moves an 'available' record to 'recovering'; true when this call did.
// "Claim Git recovery: " + error.
Result<bool> claim_git_recovery(storage::Database& database, std::string_view id, std::string_view repository_path);

// Writes the outcome of a claimed recovery (all three columns overwritten);
// true when exactly one record of that id and repository key changed.
// "Update Git recovery: " + error.
Result<bool> update_git_operation_recovery(storage::Database& database, std::string_view id,
                                           std::string_view repository_path, std::string_view recovery_status,
                                           std::optional<std::string_view> recovery_error,
                                           std::optional<std::int64_t> recovered_at);

// Marks every record still "recovering" (the process ended while its undo
// ran, so nobody knows whether it was applied) as "failed" with
// kInterruptedRecoveryText; returns how many. "Fail interrupted Git
// recoveries: " + error.
inline constexpr std::string_view kInterruptedRecoveryText =
    "The app closed while this recovery was running; its outcome is unknown. Refresh Git to check the repository.";
Result<std::int64_t> fail_interrupted_git_recoveries(storage::Database& database);

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::GitOperationRecord> {
  using R = git::GitOperationRecord;
  static constexpr std::string_view name = "GitOperationRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("projectPath", &R::project_path), field("repositoryPath", &R::repository_path),
      field("sessionId", &R::session_id), field("operation", &R::operation), field("status", &R::status),
      field("message", &R::message), field("beforeHeadSha", &R::before_head_sha),
      field("afterHeadSha", &R::after_head_sha), field("branch", &R::branch),
      field("beforeProofJson", &R::before_proof_json), field("afterProofJson", &R::after_proof_json),
      field("undoTokenJson", &R::undo_token_json), field("errorKind", &R::error_kind),
      field("errorMessage", &R::error_message), field("createdAt", &R::created_at),
      field("recoveryStatus", &R::recovery_status), field("recoveryError", &R::recovery_error),
      field("recoveredAt", &R::recovered_at));
};
