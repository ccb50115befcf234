#pragma once
// The activity history of git operations the interface performed: storing
// one record per operation (with the undo token that makes it a recovery
// point) and listing a repository's records, newest first.
//
// Both run one statement under the database lock; failures are plain
// message texts for the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/store/git_operations.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

// What the interface sends to store one operation; the four texts without
// a default are required.
struct RecordGitOperationInput {
  std::string project_path;
  std::optional<std::string> repository_path = std::nullopt;
  std::optional<std::string> session_id = std::nullopt;
  std::string operation;
  std::string status;
  std::string message;
  std::optional<std::string> before_head_sha = std::nullopt;
  std::optional<std::string> after_head_sha = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> before_proof_json = std::nullopt;
  std::optional<std::string> after_proof_json = std::nullopt;
  std::optional<std::string> undo_token_json = std::nullopt;
  std::optional<std::string> error_kind = std::nullopt;
  std::optional<std::string> error_message = std::nullopt;
};

// Proofs and tokens larger than this are refused rather than stored.
inline constexpr std::size_t kMaxOperationJsonBytes = 131072;

// Validates, normalises (every text trimmed, blank optional texts absent)
// and stores the record; `now_ms` becomes its creation time.
Result<git::GitOperationRecord, std::string> record_git_operation(storage::Database& database,
                                                                      RecordGitOperationInput input,
                                                                      std::int64_t now_ms);

// The records whose repository key is `project_path` (trimmed), newest first;
// 100 when no limit is given, otherwise the limit kept within 1..500.
Result<std::vector<git::GitOperationRecord>, std::string> list_git_operations(
    storage::Database& database, const std::string& project_path, std::optional<std::uint64_t> limit);

}  // namespace qz::worktree

template <>
struct qz::json::RecordTraits<qz::worktree::RecordGitOperationInput> {
  using R = worktree::RecordGitOperationInput;
  static constexpr std::string_view name = "RecordGitOperationInput";
  static constexpr auto fields = std::make_tuple(
      field("projectPath", &R::project_path), field("repositoryPath", &R::repository_path),
      field("sessionId", &R::session_id), field("operation", &R::operation), field("status", &R::status),
      field("message", &R::message), field("beforeHeadSha", &R::before_head_sha),
      field("afterHeadSha", &R::after_head_sha), field("branch", &R::branch),
      field("beforeProofJson", &R::before_proof_json), field("afterProofJson", &R::after_proof_json),
      field("undoTokenJson", &R::undo_token_json), field("errorKind", &R::error_kind),
      field("errorMessage", &R::error_message));
};
