/*
 * Stores git operations as history records and reads them back by repository. An incoming record
 * is first trimmed, then checked, then given an id and a recovery status, and inserted last, so a
 * refused input leaves the database untouched. The recovery status is decided here from the
 * outcome and the undo token: only a succeeded operation with a readable, undoable token becomes
 * "available". Listing trims the key and bounds the row count before it queries.
 */
#include "worktree/operations/git_operation_history.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/white_space.hpp"
#include "git/records/git_op_result.hpp"
#include "worktree/operations/recorded_undo_token.hpp"

namespace qz::worktree {
namespace git_operation_history_detail {

constexpr std::uint64_t kDefaultListLimit = 100;
constexpr std::uint64_t kMaxListLimit = 500;

// The trimmed part is copied out before the assignment, since it may point into `text` itself.
void trim_in_place(std::string& text) { text = std::string(trim_white_space(text)); }

// Trimmed; a text that is blank afterwards counts as absent.
void trim_optional(std::optional<std::string>& text) {
  if (!text) return;
  trim_in_place(*text);
  if (text->empty()) text.reset();
}

// An absent text passes. The byte limit is tested before parsing, so an oversized text costs no
// parse: 131072 bytes are still accepted, 131073 are refused. Only JSON syntax is checked, not
// which fields the text holds.
Result<void, std::string> check_json_text(const std::optional<std::string>& text, std::string_view label) {
  if (!text) return {};
  if (text->size() > kMaxOperationJsonBytes) return fail(fmt::format("{} is too large to persist safely", label));
  if (auto parsed = json::parse(*text); !parsed.has_value()) {
    return fail(fmt::format("{} is not valid JSON: {}", label, parsed.error().display()));
  }
  return {};
}

}  // namespace git_operation_history_detail

Result<git::GitOperationRecord, std::string> record_git_operation(storage::Database& database,
                                                                      RecordGitOperationInput input,
                                                                      std::int64_t now_ms) {
  using namespace git_operation_history_detail;
  // Trimming comes before the checks below, so a project path of blanks is refused as empty and "
  // succeeded " is accepted. An empty message is allowed.
  for (auto* text : {&input.project_path, &input.operation, &input.status, &input.message}) trim_in_place(*text);
  for (auto* text : {&input.repository_path, &input.session_id, &input.before_head_sha, &input.after_head_sha,
                     &input.branch, &input.before_proof_json, &input.after_proof_json, &input.undo_token_json,
                     &input.error_kind, &input.error_message}) {
    trim_optional(*text);
  }
  if (input.project_path.empty()) return fail(std::string("A Git operation record requires a project path"));
  if (input.operation.empty()) return fail(std::string("A Git operation record requires an operation name"));
  if (input.status != "succeeded" && input.status != "failed") {
    return fail(std::string("Git operation status must be 'succeeded' or 'failed'"));
  }
  QZ_TRY_VOID(check_json_text(input.before_proof_json, "Before-state proof"));
  QZ_TRY_VOID(check_json_text(input.after_proof_json, "After-state proof"));
  QZ_TRY_VOID(check_json_text(input.undo_token_json, "Recovery token"));
  // A failed operation may carry a token; it is stored but not decoded, and the record stays
  // "unavailable". A succeeded one with an unreadable or non-undoable token is refused outright
  // instead of being stored without recovery.
  bool recoverable = false;
  if (input.status == "succeeded" && input.undo_token_json) {
    auto token = read_recorded_undo_token(*input.undo_token_json);
    if (!token.has_value() || !token->undoable) {
      return fail(std::string("Recovery token is not a supported undoable Git token"));
    }
    recoverable = true;
  }

  // project_path is copied rather than moved because the next initializer may still read it:
  // without a repository path, the project path becomes the repository key.
  git::GitOperationRecord record{
      .id = ids::new_uuid_v4(),
      .project_path = input.project_path,
      .repository_path = input.repository_path.value_or(input.project_path),
      .session_id = std::move(input.session_id),
      .operation = std::move(input.operation),
      .status = std::move(input.status),
      .message = std::move(input.message),
      .before_head_sha = std::move(input.before_head_sha),
      .after_head_sha = std::move(input.after_head_sha),
      .branch = std::move(input.branch),
      .before_proof_json = std::move(input.before_proof_json),
      .after_proof_json = std::move(input.after_proof_json),
      .undo_token_json = std::move(input.undo_token_json),
      .error_kind = std::move(input.error_kind),
      .error_message = std::move(input.error_message),
      .created_at = now_ms,
      .recovery_status = recoverable ? "available" : "unavailable",
      .recovery_error = std::nullopt,
      .recovered_at = std::nullopt,
  };
  if (auto inserted = git::insert_git_operation_record(database, record); !inserted.has_value()) {
    return fail("Failed to persist Git operation: " + inserted.error().display());
  }
  return record;
}

Result<std::vector<git::GitOperationRecord>, std::string> list_git_operations(
    storage::Database& database, const std::string& project_path, std::optional<std::uint64_t> limit) {
  using namespace git_operation_history_detail;
  const std::string_view key = trim_white_space(project_path);
  if (key.empty()) return fail(std::string("A project path is required"));
  // A limit of 0 becomes 1 and 900 becomes 500; a missing limit skips the clamp and gives 100.
  const std::uint64_t effective = limit ? std::clamp<std::uint64_t>(*limit, 1, kMaxListLimit) : kDefaultListLimit;
  auto records = git::list_git_operation_records(database, key, effective);
  if (!records.has_value()) return fail("Failed to list Git operations: " + records.error().display());
  return std::move(*records);
}

}  // namespace qz::worktree
