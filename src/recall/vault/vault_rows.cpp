/*
 * Finds, creates and stamps rows of `recall_vaults`, each picked by project path together with the
 * meta flag. The calls run their statements inside `with_vault_connection` and turn SQL errors
 * into the recall vault error. The id that the find or open call returns is what the indexed stamp
 * takes, and the status call later reports that stamp beside a note count taken from
 * `recall_notes`.
 */
#include "recall/vault/vault_rows.hpp"

#include "core/time/time_text.hpp"
#include "recall/vault/vault_connection.hpp"
#include "storage/query/query.hpp"
#include "storage/relaxed_sync.hpp"

namespace qz::recall {

std::string recall_timestamp(const time::Clock& clock) {
  return time::rfc3339(clock.now(), time::Fraction::kAuto, time::Offset::kNumericOffset);
}

// No matching row is a success holding nothing, so a caller can tell an unregistered project from
// a failed query.
Result<std::optional<std::int64_t>, RecallVaultError> find_recall_vault_id(storage::Database& database,
                                                                           const std::string& project_path,
                                                                           bool is_meta) {
  return with_vault_connection<std::optional<std::int64_t>>(database, [&](storage::Connection& connection) {
    return from_sql(storage::query_optional_value(
        connection, "SELECT id FROM recall_vaults WHERE project_path = ?1 AND is_meta = ?2", &storage::Row::int64,
        project_path, std::int64_t{is_meta ? 1 : 0}));
  });
}

Result<std::int64_t, RecallVaultError> open_recall_vault_row(storage::Database& database,
                                                             const std::string& project_path,
                                                             const std::string& vault_path, bool is_meta,
                                                             const time::Clock& clock) {
  // The clock is read before the connection is taken, so the stamp is the time of the call and
  // does not include a wait for the database.
  const std::string created_at = recall_timestamp(clock);
  return with_vault_connection<std::int64_t>(database, [&](storage::Connection& connection) -> Result<std::int64_t, RecallVaultError> {
    // On a conflict the old row stays whole: a second call with another vault path or a later
    // clock changes neither `vault_path` nor `created_at`.
    auto inserted = storage::execute_sql_with_params(
        connection,
        "INSERT INTO recall_vaults (project_path, vault_path, is_meta, created_at) "
        "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(project_path, is_meta) DO NOTHING",
        project_path, vault_path, std::int64_t{is_meta ? 1 : 0}, created_at);
    if (!inserted.has_value()) return fail(vault_error_from_sqlite(inserted.error()));
    // The id is selected by key instead of taken from the last insert, because an insert that
    // yielded to an existing row produced no new id.
    return from_sql(storage::query_one_value(
        connection, "SELECT id FROM recall_vaults WHERE project_path = ?1 AND is_meta = ?2", &storage::Row::int64,
        project_path, std::int64_t{is_meta ? 1 : 0}));
  });
}

Result<std::optional<RecallVaultStatus>, RecallVaultError> get_recall_vault_status(storage::Database& database,
                                                                                   const std::string& project_path) {
  return with_vault_connection<std::optional<RecallVaultStatus>>(
      database, [&](storage::Connection& connection) -> Result<std::optional<RecallVaultStatus>, RecallVaultError> {
        auto row = storage::query_optional_row(
            connection,
            "SELECT id, project_path, vault_path, is_meta, last_indexed_at FROM recall_vaults "
            "WHERE project_path = ?1 AND is_meta = 0",
            [](const storage::Row& r) -> Result<RecallVaultStatus, storage::SqlError> {
              RecallVaultStatus status;
              // The column numbers follow the order of the SELECT list above; a column added in
              // the middle shifts the ones after it.
              QZ_TRY(status.vault_id, r.int64(0));
              QZ_TRY(status.project_path, r.text(1));
              QZ_TRY(status.vault_path, r.text(2));
              QZ_TRY(const std::int64_t meta, r.int64(3));
              status.is_meta = meta != 0;
              // Read as optional because the insert in `open_recall_vault_row` names no
              // `last_indexed_at`: a vault not yet indexed may hold null here.
              QZ_TRY(status.last_indexed_at, r.optional_text(4));
              return status;
            },
            project_path);
        // A failed lookup reads as no vault; only the count may fail.
        if (!row.has_value() || !row->has_value()) return std::optional<RecallVaultStatus>();
        RecallVaultStatus status = std::move(**row);
        // COUNT(*) gives one row even for a vault without notes, so an empty vault reads 0 and an
        // error here is a real query failure, passed on to the caller.
        QZ_TRY(status.note_count,
               from_sql(storage::query_one_value(connection, "SELECT COUNT(*) FROM recall_notes WHERE vault_id = ?1",
                                                 &storage::Row::int64, status.vault_id)));
        return std::optional<RecallVaultStatus>(std::move(status));
      });
}

Result<void, RecallVaultError> mark_recall_vault_indexed(storage::Database& database, std::int64_t vault_id,
                                                         const time::Clock& clock) {
  const std::string indexed_at = recall_timestamp(clock);
  return with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
    // The stamp of the index, which is rebuilt from the files: like the
    // index's own commits it does not wait for the disk under the lock.
    return storage::with_relaxed_sync(connection, [&]() -> Result<void, RecallVaultError> {
      // An id that matches no row updates nothing and still succeeds; success does not prove that
      // the vault exists.
      auto updated = storage::execute_sql_with_params(
          connection, "UPDATE recall_vaults SET last_indexed_at = ?1 WHERE id = ?2", indexed_at, vault_id);
      if (!updated.has_value()) return fail(vault_error_from_sqlite(updated.error()));
      return {};
    });
  });
}

}  // namespace qz::recall
