/*
 * Fetches, by session id, the three column sets of the sessions table that the ownership transfer
 * decides with, and words the errors of those reads. Each reader maps one row by column position,
 * so its SELECT list and the indices in its lambda must change together. A missing row comes back
 * as an empty optional inside a successful result, while a failed query or column decode comes
 * back as the error.
 */
#include "sessions/store/recovery_reads.hpp"

#include <fmt/format.h>

#include "storage/query/query.hpp"

namespace qz::sessions {

Result<std::optional<RecoveryTarget>, storage::SqlError> read_recovery_target(storage::Connection& connection,
                                                                     std::string_view target_session_id) {
  return storage::query_optional_row(
      connection, "SELECT project_path, cli_session_id FROM sessions WHERE id = ?1",
      [](const storage::Row& row) -> Result<RecoveryTarget, storage::SqlError> {
        RecoveryTarget target;
        QZ_TRY(target.project_path, row.text(0));
        // A NULL conversation id is a valid state and stays empty, whereas project_path goes
        // through the non-optional read.
        QZ_TRY(target.cli_session_id, row.optional_text(1));
        return target;
      },
      target_session_id);
}

Result<std::optional<RecoverySourceIdentity>, storage::SqlError> read_recovery_source_identity(
    storage::Connection& connection, std::string_view source_session_id) {
  // These are the values the target is matched on or inherits; the source's workspace and
  // lifecycle columns come from read_recovery_source_row.
  return storage::query_optional_row(
      connection, "SELECT cli_session_id, is_pinned, auto_continue FROM sessions WHERE id = ?1",
      [](const storage::Row& row) -> Result<RecoverySourceIdentity, storage::SqlError> {
        RecoverySourceIdentity identity;
        QZ_TRY(identity.cli_session_id, row.optional_text(0));
        QZ_TRY(identity.is_pinned, row.boolean(1));
        QZ_TRY(identity.auto_continue, row.boolean(2));
        return identity;
      },
      source_session_id);
}

Result<std::optional<RecoverySourceRow>, storage::SqlError> read_recovery_source_row(storage::Connection& connection,
                                                                            std::string_view source_session_id) {
  return storage::query_optional_row(
      connection,
      "SELECT project_path, isolation, worktree_path, branch, status, closed_at, was_open, is_pinned FROM sessions "
      "WHERE id = ?1",
      [](const storage::Row& row) -> Result<RecoverySourceRow, storage::SqlError> {
        RecoverySourceRow source;
        QZ_TRY(source.project_path, row.text(0));
        QZ_TRY(source.isolation, row.text(1));
        QZ_TRY(source.worktree_path, row.optional_text(2));
        QZ_TRY(source.branch, row.optional_text(3));
        // From here on the columns are the lifecycle state that the transfer copies into its
        // snapshot and a rollback writes back, so they are kept exactly as stored.
        QZ_TRY(source.status, row.text(4));
        QZ_TRY(source.closed_at, row.optional_text(5));
        QZ_TRY(source.was_open, row.boolean(6));
        QZ_TRY(source.is_pinned, row.boolean(7));
        return source;
      },
      source_session_id);
}

// Only the lead sentence is built here; for target s1 it is "Read recovery target s1 failed: ",
// and the storage error is appended to it.
AppError recovery_target_read_error(std::string_view target_session_id, const storage::SqlError& error) {
  return storage::database_error(fmt::format("Read recovery target {} failed: ", target_session_id), error);
}

AppError recovery_source_identity_read_error(std::string_view source_session_id, const storage::SqlError& error) {
  return storage::database_error(fmt::format("Read recovery source identity {} failed: ", source_session_id), error);
}

AppError recovery_source_read_error(std::string_view source_session_id, const storage::SqlError& error) {
  return storage::database_error(fmt::format("Read recovery source {} failed: ", source_session_id), error);
}

}  // namespace qz::sessions
