#pragma once
// GitOperationRecord: a recorded guarded git write, as record_git_operation
// answers with it.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct GitOperationRecord {
  std::string id;
  std::string project_path;
  std::string repository_path;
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
  std::string recovery_status;
  std::optional<std::string> recovery_error;
  std::optional<std::int64_t> recovered_at;
};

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
