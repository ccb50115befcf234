/*
 * Keeps project guides in the `implementation_guides` table, doing each operation inside the
 * database's `with_connection`. SQL errors are passed up with a prefix that names the step that
 * failed. Saving is the one operation of several statements and runs in a transaction, so readers
 * find either the old guide or the new one. Timestamps come from the database's own clock, while
 * the id is built from the caller's milliseconds.
 */
#include "scaffold/store/implementation_guides.hpp"

#include <cstdint>
#include <string>

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"
#include "storage/transaction.hpp"

namespace qz::scaffold::store {

// No matching row is a success holding an empty optional, not an error. The ordering matters only
// if a project has more than one row, since a save leaves one.
Result<std::optional<GuideRow>> get_latest_guide(storage::Database& database, std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::query_optional_row(
                                     connection,
                                     "SELECT id, data_json FROM implementation_guides WHERE project_path = ?1 ORDER BY "
                                     "updated_at DESC LIMIT 1",
                                     [](const storage::Row& row) -> Result<GuideRow, storage::SqlError> {
                                       GuideRow guide;
                                       // The column numbers follow the SELECT list: 0 is `id`, 1
                                       // is `data_json`.
                                       QZ_TRY(guide.id, row.text(0));
                                       QZ_TRY(guide.data_json, row.text(1));
                                       return guide;
                                     },
                                     project_path),
                                 "Get guide failed: ");
  });
}

// Changes the text in place: the id and `created_at` stay, and `updated_at` moves forward so the
// row counts as recent. The changed-row count is what tells an unknown id from a successful
// update.
Result<bool> update_guide_data_json(storage::Database& database, std::string_view id, std::string_view data_json) {
  return database.with_connection([&](storage::Connection& connection) -> Result<bool> {
    QZ_TRY(std::int64_t changed,
           storage::with_context(
               storage::execute_sql_with_params(
                   connection,
                   "UPDATE implementation_guides SET data_json = ?1, updated_at = datetime('now') WHERE id = ?2",
                   data_json, id),
               "Update guide failed: "));
    return changed > 0;
  });
}

// Returns no row count, so a caller cannot tell from the result whether a guide was there.
Result<void> delete_guide(storage::Database& database, std::string_view id) {
  return storage::run_write(database, "Delete guide failed: ", "DELETE FROM implementation_guides WHERE id = ?1", id);
}

Result<std::string> replace_project_guide(storage::Database& database, std::string_view project_path,
                                          std::string_view data_json, std::int64_t now_ms, GuideSaveStep& failed_step) {
  // Set before the connection is asked for, so a failure to begin the transaction is also reported
  // as the clearing step.
  failed_step = GuideSaveStep::kClearing;
  return database.with_connection([&](storage::Connection& connection) -> Result<std::string> {
    QZ_TRY(storage::Transaction transaction,
           storage::with_context(storage::Transaction::begin(connection), "Begin save guide: "));
    // Runs before the id search, so the project's own old id is free again and only guides of
    // other projects can hold one.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM implementation_guides WHERE project_path = ?1",
                                         project_path),
        "Delete guides for project failed: "));
    // From here on, the id search, the insert and the commit all count as saving. The value also
    // stays at this step after a success, so it means something only on failure.
    failed_step = GuideSaveStep::kSaving;
    // Two saves in one millisecond would share an id: the later takes the
    // next free one.
    std::string id;
    // With `now_ms` 1000 and "guide-1000" held by another project, the second pass settles on
    // "guide-1001". The search shares the transaction with the insert that uses its result.
    for (std::int64_t ms = now_ms;; ++ms) {
      id = "guide-" + std::to_string(ms);
      QZ_TRY(std::int64_t taken,
             storage::with_context(
                 storage::query_one_value(connection, "SELECT COUNT(*) FROM implementation_guides WHERE id = ?1",
                                          &storage::Row::int64, id),
                 "Insert guide failed: "));
      if (taken == 0) break;
    }
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "INSERT INTO implementation_guides (id, project_path, data_json, created_at, "
                                         "updated_at) VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))",
                                         id, project_path, data_json),
        "Insert guide failed: "));
    // Until this succeeds the delete above is not final, and an early return before it leaves the
    // previous guide in place.
    QZ_TRY_VOID(storage::with_context(transaction.commit(), "Commit save guide: "));
    return id;
  });
}

// Uses the same error prefix as the clearing step of a save, but runs on its own, outside that
// transaction.
Result<void> delete_guides_for_project(storage::Database& database, std::string_view project_path) {
  return storage::run_write(database, "Delete guides for project failed: ",
                            "DELETE FROM implementation_guides WHERE project_path = ?1", project_path);
}

}  // namespace qz::scaffold::store
