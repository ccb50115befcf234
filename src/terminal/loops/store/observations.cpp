/*
 * Keeps observations as rows keyed by id and lists them per project. Saving writes all six columns
 * as the caller sent them, timestamps included; nothing is stamped or checked here. Listing is
 * capped, while deletion goes by id alone, whatever the project.
 */
#include "terminal/loops/store/observations.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::terminal {

Result<std::vector<RirudUviObservationRow>> list_rirud_uvi_observations(storage::Database& database,
                                                                        std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    // The limit only bounds what is returned: with 60 rows, the 10 least recently referenced stay
    // in the table. last_referenced_at is read as text, so callers must write it in one format
    // whose text order is time order.
    return storage::query_list(
        connection,
        "SELECT id, project_path, text, category, created_at, last_referenced_at FROM rirud_uvi_observations "
        "WHERE project_path = ?1 ORDER BY last_referenced_at DESC LIMIT 50",
        storage::kCommonListSentences,
        [](const storage::Row& row) -> Result<RirudUviObservationRow, storage::SqlError> {
          RirudUviObservationRow o;
          QZ_TRY(o.id, row.text(0));
          QZ_TRY(o.project_path, row.text(1));
          QZ_TRY(o.text, row.text(2));
          QZ_TRY(o.category, row.text(3));
          QZ_TRY(o.created_at, row.text(4));
          QZ_TRY(o.last_referenced_at, row.text(5));
          return o;
        },
        project_path);
  });
}

Result<void> save_rirud_uvi_observation(storage::Database& database, const RirudUviObservationRow& o) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // On a repeated id the old row is removed and this one inserted, so created_at is overwritten
    // too. A caller that wants to keep the first creation time must send it again.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                "INSERT OR REPLACE INTO rirud_uvi_observations (id, project_path, text, category, "
                                "created_at, last_referenced_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                o.id, o.project_path, o.text, o.category, o.created_at, o.last_referenced_at),
        "Insert observation failed: "));
    return {};
  });
}

Result<void> delete_rirud_uvi_observation(storage::Database& database, std::string_view id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM rirud_uvi_observations WHERE id = ?1", id),
        "Delete observation failed: "));
    return {};
  });
}

}  // namespace qz::terminal
