/*
 * Keeps one document per project, with the project path as the conflict key. A save stamps the
 * current time, which the list uses only for its order and does not return. Reads go through
 * with_connection, while writes go through the run_write helper, which takes the error lead along
 * with the SQL.
 */
#include "terminal/loops/store/self_drive_runs.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/run_write.hpp"

namespace qz::terminal {

Result<std::optional<std::string>> get_self_drive_data(storage::Database& database, std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    // Having no row is a success with an empty optional, so callers can tell "never saved" from a
    // failed read. The document is returned as stored, without being parsed.
    return storage::with_context(
        storage::query_optional_value(connection, "SELECT data_json FROM self_drive_runs WHERE project_path = ?1",
                                      &storage::Row::text, project_path),
        "Get self_drive_run failed: ");
  });
}

Result<void> upsert_self_drive_run(storage::Database& database, std::string_view project_path,
                                   std::string_view data_json, const time::Clock& clock) {
  // Read from the passed clock, so a test can fix the time and with it the list order.
  const std::int64_t now = time::unix_millis(clock);
  // A second save for the same path replaces the document and the stamp in place, so the project
  // moves to the front of the list unless another row has an equal or later stamp.
  return storage::run_write(database, "Upsert self_drive_run failed: ",
                            "INSERT INTO self_drive_runs (project_path, data_json, updated_at) VALUES (?1, "
                            "?2, ?3) ON CONFLICT(project_path) DO UPDATE SET data_json = excluded.data_json, "
                            "updated_at = excluded.updated_at",
                            project_path, data_json, now);
}

Result<std::vector<std::pair<std::string, std::string>>> list_self_drive_runs(storage::Database& database) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, "SELECT project_path, data_json FROM self_drive_runs ORDER BY updated_at DESC",
        storage::ListSentences{
            "Prepare list self_drive_runs failed: ", "Query list self_drive_runs failed: ", "Row iterate failed: "},
        [](const storage::Row& row) -> Result<std::pair<std::string, std::string>, storage::SqlError> {
          // Both columns are required text, so one NULL makes its row fail to map.
          QZ_TRY(std::string project, row.text(0));
          QZ_TRY(std::string data, row.text(1));
          return std::pair<std::string, std::string>(std::move(project), std::move(data));
        });
  });
}

Result<void> delete_self_drive_run(storage::Database& database, std::string_view project_path) {
  return storage::run_write(
      database, "Delete self_drive_run failed: ", "DELETE FROM self_drive_runs WHERE project_path = ?1", project_path);
}

}  // namespace qz::terminal
