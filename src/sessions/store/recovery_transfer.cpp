/*
 * Moves a workspace identity from one session row to another in a single transaction, and can undo
 * that later. check_request validates the arguments into a CheckedRequest before the connection is
 * taken; transfer_locked then looks for competing owners, publishes the identity on the target and
 * retires the source. The snapshot it returns is the link to the rollback, which restores the
 * source only if the row still matches the snapshot's retired values. Returns ahead of a commit
 * abandon the transaction, so later checks may refuse after earlier writes.
 */
#include "sessions/store/recovery_transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/white_space.hpp"
#include "sessions/store/recovery_reads.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/list_row_mappers.hpp"
#include "storage/records/session_writes.hpp"
#include "storage/transaction.hpp"

namespace qz::sessions {

namespace recovery_transfer_detail {

AppError refusal(std::string text) { return AppError::database(std::move(text)); }

// What the transfer decides with, fixed before the lock is taken.
struct CheckedRequest {
  // Borrowed, as are the string views inside it: the caller's request must outlive this object,
  // which holds because the transfer runs within the caller's call.
  const RecoveryOwnershipRequest* request = nullptr;
  std::optional<std::string> cli_session_id{};    // trimmed, not blank
  std::optional<std::string> canonical_worktree{};  // the requested path resolved, when it exists
  // Set only after a non-blank path and branch were both found, so code behind this flag may
  // dereference the two optionals of the request.
  bool worktree = false;
  // The source to retire: named and not the target.
  [[nodiscard]] std::optional<std::string_view> source() const {
    // A session that recovers itself has nothing to retire: source "a" with target "a" gives
    // nullopt and follows the path without a source.
    if (!request->source_session_id.has_value() || *request->source_session_id == request->target_session_id) {
      return std::nullopt;
    }
    return request->source_session_id;
  }
};

// Turns the request into what the locked part needs, refusing combinations of isolation, path and
// branch that do not fit together. No database access happens here, so a refusal costs no lock.
Result<CheckedRequest> check_request(const RecoveryOwnershipRequest& request) {
  CheckedRequest checked{.request = &request};
  if (request.isolation == "worktree") {
    if (!request.worktree_path.has_value() || is_blank(*request.worktree_path) || !request.branch.has_value() ||
        is_blank(*request.branch)) {
      return fail(refusal("Worktree recovery ownership requires a non-empty path and branch"));
    }
    checked.worktree = true;
    // Resolved here, outside the lock: no file-system wait runs under it.
    if (auto canonical = storage::canonicalize_display_path(*request.worktree_path); canonical.has_value()) {
      checked.canonical_worktree = std::move(*canonical);
    }
  } else if (request.isolation == "shared") {
    // Presence alone is refused, even of a blank text, so a shared transfer always writes NULL for
    // both columns on the target.
    if (request.worktree_path.has_value() || request.branch.has_value()) {
      return fail(refusal("Shared recovery ownership cannot include a worktree path or branch"));
    }
  } else {
    return fail(refusal(fmt::format("Unsupported recovery isolation mode: {}", request.isolation)));
  }
  // A blank id is left unset and not stored as an empty text, so that COALESCE in kPublishTarget
  // keeps the id the target already has.
  if (request.cli_session_id.has_value() && !is_blank(*request.cli_session_id)) {
    checked.cli_session_id = std::string(trim_white_space(*request.cli_session_id));
  }
  return checked;
}

// Collects trimmed, distinct ids: " abc " followed by "abc" leaves one entry. Blank values are
// dropped because a session without a conversation id owns none and must not match others like it.
void add_identity(std::vector<std::string>& identities, const std::optional<std::string>& value) {
  if (!value.has_value() || is_blank(*value)) return;
  std::string trimmed(trim_white_space(*value));
  if (std::find(identities.begin(), identities.end(), trimmed) == identities.end()) identities.push_back(trimmed);
}

// Equal texts, or both resolve on disk to the same canonical path.
bool same_location(std::string_view stored, const CheckedRequest& checked) {
  // Callers must have checked the worktree flag, since the requested path is dereferenced here.
  // Equal texts settle the matter without touching the file system, and also match paths that no
  // longer exist.
  if (stored == *checked.request->worktree_path) return true;
  if (!checked.canonical_worktree.has_value()) return false;
  auto canonical = storage::canonicalize_display_path(stored);
  return canonical.has_value() && *canonical == *checked.canonical_worktree;
}

// Decides whether a live session already holds part of the identity. A shared conversation id
// conflicts in whatever project or isolation mode the row has; worktree location and branch count
// only for a worktree recovery inside the target's project, because the same branch name in
// another project is unrelated.
bool conflicts(const storage::CompetingRecoveryOwnerRow& row, const CheckedRequest& checked,
               const std::vector<std::string>& identities, std::string_view target_project) {
  if (row.cli_session_id.has_value() && !is_blank(*row.cli_session_id)) {
    // Trimmed like the collected identities, so stray white space in the stored id cannot hide a
    // match.
    const std::string_view cli = trim_white_space(*row.cli_session_id);
    if (std::find(identities.begin(), identities.end(), cli) != identities.end()) return true;
  }
  if (!checked.worktree || row.project_path != target_project) return false;
  if (row.worktree_path.has_value() && same_location(*row.worktree_path, checked)) return true;
  return row.branch.has_value() && *row.branch == *checked.request->branch;
}

// Closed and errored sessions no longer own anything, so a retired source does not block a later
// recovery even though its row keeps its path, branch and conversation id.
constexpr std::string_view kCompetingOwners =
    "SELECT id, project_path, worktree_path, branch, cli_session_id FROM sessions "
    "WHERE id <> ?1 AND id <> ?2 AND status NOT IN ('closed', 'errored')";

constexpr storage::ListSentences kCompetingSentences{
    "Prepare competing recovery ownership query failed: ", "Query competing recovery ownership failed: ",
    "Decode competing recovery ownership failed: "};

// Isolation, path and branch are overwritten even with NULL, while the COALESCE columns keep the
// target's value when NULL is bound. An unpinned source binds 0, not NULL, so it does unpin a
// pinned target; only the lack of a source leaves the pin alone.
constexpr std::string_view kPublishTarget =
    "UPDATE sessions SET isolation = ?1, worktree_path = ?2, branch = ?3, was_open = 1, had_activity = 1, "
    "cli_session_id = COALESCE(?4, cli_session_id), is_pinned = COALESCE(?5, is_pinned), "
    "auto_continue = COALESCE(?6, auto_continue) WHERE id = ?7";

// Checks that the source really holds the workspace being handed over. Project and isolation must
// agree in every case; skip_source_workspace_match waives only the path and branch comparisons.
Result<void> check_source(const RecoverySourceRow& source, const CheckedRequest& checked, std::string_view source_id,
                          std::string_view target_project) {
  const RecoveryOwnershipRequest& request = *checked.request;
  const std::string_view target = request.target_session_id;
  if (source.project_path != target_project) {
    return fail(refusal(fmt::format("Recovery source {} and target {} belong to different projects", source_id, target)));
  }
  if (source.isolation != request.isolation) {
    return fail(
        refusal(fmt::format("Recovery source {} and target {} use different isolation modes", source_id, target)));
  }
  if (request.skip_source_workspace_match) return {};
  // Both absent or both equal. This is an exact text comparison without canonical paths, so two
  // spellings of one directory count as different here, unlike in same_location. For a shared
  // request both must be absent in the source as well.
  const auto same = [](const std::optional<std::string>& stored, const std::optional<std::string_view>& wanted) {
    return stored.has_value() == wanted.has_value() && (!stored.has_value() || *stored == *wanted);
  };
  if (!same(source.worktree_path, request.worktree_path)) {
    return fail(refusal(fmt::format("Recovery source {} does not own target {}'s worktree path", source_id, target)));
  }
  if (!same(source.branch, request.branch)) {
    return fail(refusal(fmt::format("Recovery source {} does not own target {}'s worktree branch", source_id, target)));
  }
  return {};
}

// Runs the whole transfer on one connection: read target and source identity, refuse competitors,
// publish, then check and retire the source. The competitor check has to come before the publish
// and in the same transaction, so that the decision and the write rest on the same state.
Result<std::optional<RecoverySourceSnapshot>> transfer_locked(storage::Connection& connection,
                                                              const CheckedRequest& checked) {
  const RecoveryOwnershipRequest& request = *checked.request;
  const std::string_view target_id = request.target_session_id;
  const std::optional<std::string_view> source_id = checked.source();

  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin recovery ownership transfer failed: "));
  auto target_read = read_recovery_target(connection, target_id);
  if (!target_read.has_value()) return fail(recovery_target_read_error(target_id, target_read.error()));
  if (!target_read->has_value()) {
    return fail(refusal(fmt::format("Recovery target session {} was not found", target_id)));
  }
  const RecoveryTarget target = std::move(**target_read);

  std::optional<RecoverySourceIdentity> source_identity{};
  if (source_id.has_value()) {
    // A source with no row is not refused yet: the identity just stays empty, and the full read
    // further down reports it as not found.
    auto identity = read_recovery_source_identity(connection, *source_id);
    if (!identity.has_value()) return fail(recovery_source_identity_read_error(*source_id, identity.error()));
    source_identity = std::move(*identity);
  }

  // Up to three ids: the requested one, the target's and the source's. Another live session
  // holding any one of them stops the transfer.
  std::vector<std::string> identities{};
  add_identity(identities, checked.cli_session_id);
  add_identity(identities, target.cli_session_id);
  if (source_identity.has_value()) add_identity(identities, source_identity->cli_session_id);

  // Without a source the target id fills both placeholders, so the second exclusion changes
  // nothing.
  QZ_TRY(std::vector<storage::CompetingRecoveryOwnerRow> live,
         storage::query_list(connection, kCompetingOwners, kCompetingSentences,
                             storage::map_competing_recovery_owner_row, target_id, source_id.value_or(target_id)));
  for (const storage::CompetingRecoveryOwnerRow& row : live) {
    if (conflicts(row, checked, identities, target.project_path)) {
      return fail(refusal(fmt::format("Recovery identity is already owned by non-terminal session {}", row.id)));
    }
  }

  // Left unset without a source, which binds NULL and keeps the target's own flags.
  std::optional<bool> pinned{};
  std::optional<bool> auto_continue{};
  if (source_identity.has_value()) {
    pinned = source_identity->is_pinned;
    auto_continue = source_identity->auto_continue;
  }
  const std::string publish_lead = fmt::format("Publish recovery target {} failed: ", target_id);
  QZ_TRY(std::int64_t published,
         storage::with_context(
             storage::execute_sql_with_params(connection, kPublishTarget, request.isolation, request.worktree_path,
                                              request.branch, checked.cli_session_id, pinned, auto_continue, target_id),
             publish_lead));
  // An UPDATE that matches no row succeeds with a count of 0, so the count is what shows that the
  // target was really written.
  if (published != 1) return fail(refusal(publish_lead + "session disappeared"));

  if (!source_id.has_value()) {
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit recovery ownership transfer failed: "));
    return std::optional<RecoverySourceSnapshot>{};
  }
  // The publish touched only the target's row, and source() guarantees a different id, so this
  // still reads the source as it was before the transfer.
  auto source_read = read_recovery_source_row(connection, *source_id);
  if (!source_read.has_value()) return fail(recovery_source_read_error(*source_id, source_read.error()));
  if (!source_read->has_value()) {
    return fail(refusal(fmt::format("Recovery source session {} was not found", *source_id)));
  }
  const RecoverySourceRow source = std::move(**source_read);
  // A refusal here also discards the identity already published on the target, since nothing has
  // been committed.
  QZ_TRY_VOID(check_source(source, checked, *source_id, target.project_path));

  // Starts with the retired state equal to the previous one. retired_was_open and
  // retired_is_pinned keep their false defaults, which must stay in step with the zeros written by
  // the UPDATE below, or a rollback would not recognise the row.
  RecoverySourceSnapshot snapshot{.session_id = std::string(*source_id),
                                  .previous_status = source.status,
                                  .retired_status = source.status,
                                  .previous_closed_at = source.closed_at,
                                  .retired_closed_at = source.closed_at,
                                  .previous_was_open = source.was_open,
                                  .previous_is_pinned = source.is_pinned};
  // Only a live source gets a new end: an "errored" one keeps its status and closing time, while
  // any other status but "closed" becomes "closed" at request.closed_at.
  if (source.status != "closed" && source.status != "errored") {
    snapshot.retired_status = "closed";
    snapshot.retired_closed_at = std::string(request.closed_at);
  }
  const std::string retire_lead = fmt::format("Retire recovery source {} failed: ", *source_id);
  QZ_TRY(
      std::int64_t retired,
      storage::with_context(
          storage::execute_sql_with_params(
              connection, "UPDATE sessions SET status = ?1, closed_at = ?2, was_open = 0, is_pinned = 0 WHERE id = ?3",
              snapshot.retired_status, snapshot.retired_closed_at, *source_id),
          retire_lead));
  if (retired != 1) return fail(refusal(retire_lead + "session disappeared"));
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit recovery ownership transfer failed: "));
  return std::optional<RecoverySourceSnapshot>(std::move(snapshot));
}

// Requires a snapshot exactly when a source other than the target is named, and requires it to
// belong to that source. This runs before any write, so mismatched arguments cannot delete the
// target.
Result<void> check_rollback(std::string_view target_id, std::optional<std::string_view> source_id,
                            const std::optional<RecoverySourceSnapshot>& snapshot) {
  if (!source_id.has_value()) {
    if (snapshot.has_value()) return fail(refusal("Fresh recovery rollback received an unexpected source snapshot"));
    return {};
  }
  if (*source_id == target_id) {
    if (snapshot.has_value()) return fail(refusal("Same-session recovery rollback cannot restore a retired source"));
    return {};
  }
  if (!snapshot.has_value()) {
    return fail(refusal(fmt::format("Recovery rollback for source {} is missing its lifecycle snapshot", *source_id)));
  }
  if (snapshot->session_id != *source_id) {
    return fail(refusal(
        fmt::format("Recovery rollback snapshot {} does not match source {}", snapshot->session_id, *source_id)));
  }
  return {};
}

// Parameters 1 to 4 are the previous state to write, 6 to 9 the retired state the row must still
// have. closed_at is compared with IS because = is not true for two NULLs, and a source that had
// already ended may have been retired without a closing time.
constexpr std::string_view kRestoreSource =
    "UPDATE sessions SET status = ?1, closed_at = ?2, was_open = ?3, is_pinned = ?4 "
    "WHERE id = ?5 AND status = ?6 AND closed_at IS ?7 AND was_open = ?8 AND is_pinned = ?9";

// Undoes the target first and the source second, in one transaction. Without a snapshot only the
// target is touched.
Result<void> rollback_locked(storage::Connection& connection, std::string_view target_id,
                             const std::optional<RecoverySourceSnapshot>& snapshot,
                             const std::optional<storage::StoredSessionRow>& replaced_target) {
  QZ_TRY(storage::Transaction transaction,
         storage::with_context(storage::Transaction::begin(connection), "Begin recovery rollback failed: "));
  if (replaced_target) {
    QZ_TRY_VOID(storage::with_context(storage::restore_stored_session_row(connection, *replaced_target),
                                      fmt::format("Restore failed recovery target {} failed: ", target_id)));
  } else {
    QZ_TRY_VOID(storage::with_context(storage::delete_session_cascade(connection, target_id),
                                      fmt::format("Delete failed recovery target {} failed: ", target_id)));
  }
  if (snapshot.has_value()) {
    const std::string lead = fmt::format("Restore recovery source {} failed: ", snapshot->session_id);
    QZ_TRY(std::int64_t restored, storage::with_context(storage::execute_sql_with_params(
                                                            connection, kRestoreSource, snapshot->previous_status,
                                                            snapshot->previous_closed_at, snapshot->previous_was_open,
                                                            snapshot->previous_is_pinned, snapshot->session_id,
                                                            snapshot->retired_status, snapshot->retired_closed_at,
                                                            snapshot->retired_was_open, snapshot->retired_is_pinned),
                                                        lead));
    // A count of 0 means the source was changed or removed after the transfer. Returning before
    // the commit also takes back the target's deletion or restoration.
    if (restored != 1) return fail(refusal(lead + "lifecycle no longer matches the retired snapshot"));
  }
  QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit recovery rollback failed: "));
  return {};
}

}  // namespace recovery_transfer_detail

Result<std::optional<RecoverySourceSnapshot>> transfer_recovery_ownership(storage::Database& database,
                                                                          const RecoveryOwnershipRequest& request) {
  QZ_TRY(recovery_transfer_detail::CheckedRequest checked, recovery_transfer_detail::check_request(request));
  return database.with_connection(
      [&](storage::Connection& connection) { return recovery_transfer_detail::transfer_locked(connection, checked); });
}

Result<void> rollback_failed_recovery(storage::Database& database, std::string_view target_session_id,
                                      std::optional<std::string_view> source_session_id,
                                      const std::optional<RecoverySourceSnapshot>& snapshot,
                                      const std::optional<storage::StoredSessionRow>& replaced_target) {
  QZ_TRY_VOID(recovery_transfer_detail::check_rollback(target_session_id, source_session_id, snapshot));
  // Target and source are the same row here, so deleting the target would destroy the very session
  // being recovered. It is left as it stands, even if a replaced row was passed.
  if (source_session_id.has_value() && *source_session_id == target_session_id) return {};
  return database.with_connection([&](storage::Connection& connection) {
    return recovery_transfer_detail::rollback_locked(connection, target_session_id, snapshot, replaced_target);
  });
}

}  // namespace qz::sessions
