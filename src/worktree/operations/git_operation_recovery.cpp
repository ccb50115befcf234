/*
 * Undoes a recorded git operation by passing its undo token to a function the caller supplies. The
 * record is loaded and vetted first, then claimed in the database, then the token is applied, and
 * the outcome is written last. Refusals during loading come before the claim, so they do not use
 * up the recovery point. Errors carry a short text for the person plus a raw detail.
 */
#include "worktree/operations/git_operation_recovery.hpp"

#include "worktree/operations/recorded_undo_token.hpp"

namespace qz::worktree {
namespace git_operation_recovery_detail {

using git::GitOpError;
using git::GitOpErrorKind;

GitOpError recovery_error(GitOpErrorKind kind, std::string message, std::string raw) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw)};
}

}  // namespace git_operation_recovery_detail

Result<RecoveryPoint, git::GitOpError> load_recovery_point(storage::Database& database, const std::string& project_path,
                                                           const std::string& record_id) {
  using namespace git_operation_recovery_detail;
  // Two layers come back: an error means the query failed, an empty optional means no row matches
  // both the id and the project.
  auto found = git::get_git_operation_record(database, record_id, project_path);
  if (!found.has_value()) {
    return fail(recovery_error(GitOpErrorKind::kUnknown, "Couldn't load this recovery point.", found.error().display()));
  }
  if (!found->has_value()) {
    return fail(recovery_error(GitOpErrorKind::kUnsafeUndo, "This recovery point does not belong to the open project.",
                               "Git operation record was not found for the supplied project."));
  }
  git::GitOperationRecord record = std::move(**found);
  // This check gives an early, clear refusal but does not settle a race: two requests can both
  // read "available" here, and the claim in recover_git_operation decides between them.
  if (record.recovery_status != "available") {
    return fail(recovery_error(GitOpErrorKind::kUnsafeUndo, "This recovery point is no longer available.",
                               "recovery status is " + record.recovery_status));
  }
  if (!record.undo_token_json) {
    return fail(recovery_error(GitOpErrorKind::kUnsafeUndo, "This operation did not retain a recovery token.",
                               "undo_token_json is NULL"));
  }
  auto token = read_recorded_undo_token(*record.undo_token_json);
  if (!token.has_value()) {
    return fail(recovery_error(GitOpErrorKind::kUnsafeUndo, "This recovery token could not be read safely.",
                               token.error().display()));
  }
  return RecoveryPoint{.record = std::move(record), .token = std::move(*token)};
}

Result<git::GitOpResult, git::GitOpError> recover_git_operation(storage::Database& database,
                                                                const std::string& project_path,
                                                                const std::string& record_id,
                                                                const ApplyUndoToken& apply_undo_token,
                                                                const std::function<std::int64_t()>& now_ms) {
  using namespace git_operation_recovery_detail;
  QZ_TRY(RecoveryPoint point, load_recovery_point(database, project_path, record_id));
  auto claimed = git::claim_git_recovery(database, record_id, project_path);
  if (!claimed.has_value()) {
    return fail(recovery_error(GitOpErrorKind::kUnknown, "Couldn't reserve this recovery point.", claimed.error().display()));
  }
  if (!*claimed) {
    return fail(recovery_error(GitOpErrorKind::kUnsafeUndo, "Another recovery attempt already claimed this operation.",
                               "atomic recovery claim did not update a row"));
  }

  // The claim is held from here on, so both a failed and a completed undo try to write an outcome.
  // The checkout is the record's own project path, which can differ from the `project_path`
  // argument, the repository key used for the lookup.
  auto undone = apply_undo_token(point.record.project_path, point.token);
  if (!undone.has_value()) {
    const GitOpError& error = undone.error();
    // A stale preview or an unsafe undo was declined and is stored as "rejected"; another kind,
    // such as kUnknown, becomes "failed".
    const bool refused = error.kind == GitOpErrorKind::kStalePreview || error.kind == GitOpErrorKind::kUnsafeUndo;
    // The refusal is what the person needs to see; a failed outcome write
    // leaves the record "recovering", which can never be claimed again.
    (void)git::update_git_operation_recovery(database, record_id, project_path, refused ? "rejected" : "failed",
                                                 error.message, std::nullopt);
    return fail(error);
  }
  // The clock is read after the undo returns, so the stored time marks its completion.
  auto recorded = git::update_git_operation_recovery(database, record_id, project_path, "recovered", std::nullopt,
                                                         now_ms());
  // The undo has already succeeded at this point, so the error asks the person to refresh and does
  // not suggest that the recovery failed.
  if (!recorded.has_value()) {
    return fail(recovery_error(GitOpErrorKind::kUnknown,
                               "Recovery completed, but Activity could not record the result. Refresh Git before "
                               "making another change.",
                               recorded.error().display()));
  }
  return std::move(*undone);
}

}  // namespace qz::worktree
