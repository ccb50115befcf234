/*
 * Reads and appends loop_events rows through the shared query helpers. Each call borrows the
 * connection for one statement, and the reader takes its columns by position. Rows are only listed
 * or added here, not updated or deleted.
 */
#include "terminal/loops/store/loop_events.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::terminal {

Result<std::vector<LoopEventRow>> list_loop_event_rows(storage::Database& database) {
  constexpr storage::ListSentences kSentences{"Prepare loop_events: ", "Query loop_events: ", "loop_events row: "};
  return database.with_connection([&](storage::Connection& connection) {
    // Ordering the text works even with mixed fraction lengths: "+" sorts before "." and before
    // digits, so 10:00:00+00:00 comes before 10:00:00.5+00:00, and .123+00:00 before
    // .123456+00:00.
    return storage::query_list(connection,
                      "SELECT id, event, recorded_at, project_id_hash, shell, duration_s, week, kind FROM loop_events "
                      "ORDER BY recorded_at ASC",
                      kSentences, [](const storage::Row& row) -> Result<LoopEventRow, storage::SqlError> {
                        LoopEventRow e;
                        // Indexes follow the SELECT list, so a new column must be added in both.
                        // The first three are read as required; the other five may be NULL.
                        QZ_TRY(e.id, row.text(0));
                        QZ_TRY(e.event, row.text(1));
                        QZ_TRY(e.recorded_at, row.text(2));
                        QZ_TRY(e.project_id_hash, row.optional_text(3));
                        QZ_TRY(e.shell, row.optional_text(4));
                        QZ_TRY(e.duration_s, row.optional_int64(5));
                        QZ_TRY(e.week, row.optional_text(6));
                        QZ_TRY(e.kind, row.optional_text(7));
                        return e;
                      });
  });
}

// The id has no conflict clause, so a repeated one is an error and the stored event stays as it
// was.
Result<void> insert_loop_event(storage::Database& database, const LoopEventRow& e) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection,
                                "INSERT INTO loop_events (id, event, recorded_at, project_id_hash, shell, duration_s, "
                                "week, kind) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                e.id, e.event, e.recorded_at, e.project_id_hash, e.shell, e.duration_s, e.week, e.kind),
        "Insert loop_events: "));
    return {};
  });
}

}  // namespace qz::terminal
