/*
 * Reads and writes changelog_entries. Whole-entry reads select the shared column list and pass
 * through map_changelog_entry_row, which picks values by position, so the list, the mapper and the
 * offset of the session name in the joined read must change together. The functions that take a
 * Database run their SQL inside with_connection and turn SQL errors into prefixed messages;
 * read_changelog_entry instead works on a connection the caller already holds. Values reach the
 * SQL as numbered parameters, never as pasted text.
 */
#include "changelog/store/changelog_entries.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::changelog::store {

namespace changelog_entries_detail {

// The clause is pasted into the SQL as it stands, so it must be fixed text with ?N placeholders;
// ids are bound separately by the caller.
std::string entry_select(std::string_view where) {
  return fmt::format("SELECT {} FROM changelog_entries {}", kChangelogEntryColumns, where);
}

// Drops the error whatever its cause, so it fits only columns whose loss the entry can bear.
template <class T>
T or_fallback(Result<T, storage::SqlError> read, T fallback) {
  return read.has_value() ? std::move(read).value() : std::move(fallback);
}

// The entry columns of a read joined with sessions as `ce`.
std::string joined_entry_columns() {
  // Derived from the shared list so that both reads keep one column order: "id, session_id"
  // becomes "ce.id, ce.session_id". The prefix is needed because sessions has an id column too,
  // and a bare id would be ambiguous in the join. Cutting at commas works only while the list
  // holds plain column names.
  std::string columns;
  std::string_view rest = kChangelogEntryColumns;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view piece = trim_white_space(rest.substr(0, comma));
    // The last name has no comma after it. Without this test, npos + 1 would wrap to 0 and the
    // loop would take the same name forever.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!columns.empty()) columns += ", ";
    columns += "ce.";
    columns += piece;
  }
  return columns;
}

Result<ProjectChangelogEntry, storage::SqlError> map_project_entry(const storage::Row& row) {
  ProjectChangelogEntry pair;
  QZ_TRY(pair.first, map_changelog_entry_row(row));
  // The entry fills columns 0 to 18, so the session name follows at 19. It is read strictly: an
  // unreadable name fails the row.
  QZ_TRY(pair.second, row.text(19));
  return pair;
}

}  // namespace changelog_entries_detail

// Each required read returns its error at once, so a caller never gets a half-filled entry. With
// `first` = 2, the id comes from column 2 and the repeat count from column 20.
Result<ChangelogEntryRow, storage::SqlError> map_changelog_entry_row(const storage::Row& row, int first) {
  using changelog_entries_detail::or_fallback;
  ChangelogEntryRow entry;
  QZ_TRY(entry.id, row.text(first + 0));
  QZ_TRY(entry.session_id, row.text(first + 1));
  QZ_TRY(entry.timestamp, row.text(first + 2));
  QZ_TRY(entry.headline, row.text(first + 3));
  QZ_TRY(entry.description, row.text(first + 4));
  QZ_TRY(entry.category, row.text(first + 5));
  QZ_TRY(entry.files_changed, row.text(first + 6));
  QZ_TRY(entry.turn_index, row.int32(first + 7));
  // Columns added to older files later: tolerate what an old or damaged row
  // holds there rather than hide the whole entry.
  entry.technical_details = or_fallback(row.text(first + 8), std::string());
  entry.tools_summary = or_fallback(row.text(first + 9), std::string());
  entry.lines_added = or_fallback(row.int32(first + 10), 0);
  entry.lines_removed = or_fallback(row.int32(first + 11), 0);
  entry.tests_added = or_fallback(row.int32(first + 12), 0);
  entry.commit_hash = or_fallback(row.text(first + 13), std::string());
  entry.branch = or_fallback(row.text(first + 14), std::string());
  entry.snapshot_tree = or_fallback(row.text(first + 15), std::string());
  // Falls back to an empty JSON array rather than empty text, so the field still parses as JSON.
  entry.file_stats = or_fallback(row.text(first + 16), std::string("[]"));
  entry.base_tree = or_fallback(row.text(first + 17), std::string());
  // An entry stands for at least one occurrence, so the fallback is 1, not 0.
  entry.repeat_count = or_fallback(row.int32(first + 18), 1);
  return entry;
}

Result<ChangelogEntryRow, storage::SqlError> read_changelog_entry(storage::Connection& connection,
                                                                  std::string_view entry_id,
                                                                  std::string_view session_id) {
  // An id that belongs to another session matches no row and fails like an unknown id. The lambda
  // is needed because the mapper's default `first` is lost when the function is passed as a
  // pointer.
  return storage::query_one_row(
      connection, changelog_entries_detail::entry_select("WHERE id = ?1 AND session_id = ?2"),
      [](const storage::Row& row) { return map_changelog_entry_row(row); }, entry_id, session_id);
}

Result<ChangelogEntryRow> get_changelog_entry_row(storage::Database& database, std::string_view entry_id,
                                                  std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(read_changelog_entry(connection, entry_id, session_id),
                                 "Load changelog entry failed: ");
  });
}

Result<std::vector<ProjectChangelogEntry>> list_project_changelog_entries(storage::Database& database,
                                                                          std::string_view project_path) {
  // The inner join leaves out entries that have no session row. s.name must stay directly after
  // the entry columns, where map_project_entry looks for it. Entries with equal timestamps come in
  // no fixed order.
  const std::string sql = fmt::format(
      "SELECT {}, s.name FROM changelog_entries ce JOIN sessions s ON ce.session_id = s.id WHERE s.project_path = "
      "?1 ORDER BY ce.timestamp DESC",
      changelog_entries_detail::joined_entry_columns());
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(connection, sql, storage::kCommonListSentences,
                               changelog_entries_detail::map_project_entry, project_path);
  });
}

Result<std::vector<ChangelogEntryRow>> list_changelog_entries(storage::Database& database,
                                                              std::string_view session_id) {
  // The timestamp only orders entries within one turn, so a repeat bump, which changes the
  // timestamp but not the turn, cannot lift an entry above a later turn.
  const std::string sql =
      changelog_entries_detail::entry_select("WHERE session_id = ?1 ORDER BY turn_index DESC, timestamp DESC");
  return database.with_connection([&](storage::Connection& connection) {
    return storage::query_list(
        connection, sql, storage::kCommonListSentences,
        [](const storage::Row& row) { return map_changelog_entry_row(row); }, session_id);
  });
}

Result<void> insert_changelog_entry(storage::Database& database, const NewChangelogEntry& e) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // Arguments bind to ?1 to ?10 in the order given, so the column list and the argument list
    // must stay in step. The nine columns from lines_added to repeat_count are left to the table.
    QZ_TRY_VOID(
        storage::with_context(storage::execute_sql_with_params(
                                  connection,
                                  "INSERT INTO changelog_entries (id, session_id, timestamp, headline, description, "
                                  "category, files_changed, turn_index, technical_details, tools_summary) VALUES (?1, "
                                  "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                  e.id, e.session_id, e.timestamp, e.headline, e.description, e.category,
                                  e.files_changed, e.turn_index, e.technical_details, e.tools_summary),
                              "Insert changelog entry failed: "));
    return {};
  });
}

Result<void> delete_changelog_entry_row(storage::Database& database, std::string_view entry_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The number of deleted rows is dropped here, which is why an unknown id counts as success.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(connection, "DELETE FROM changelog_entries WHERE id = ?1", entry_id),
        "Delete changelog entry failed: "));
    return {};
  });
}

// Works in two steps, update and then re-read, each under its own hold of the lock. If the entry
// is deleted in between, the call fails with the load error although the count had been raised.
Result<ChangelogEntryRow> bump_changelog_repeat(storage::Database& database, std::string_view entry_id,
                                                std::string_view session_id, std::string_view timestamp) {
  // The addition happens inside the UPDATE, so two concurrent bumps both count. Parameters go by
  // number: the timestamp is ?3 though it appears first in the text.
  QZ_TRY(std::int64_t changed, database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(
        storage::execute_sql_with_params(connection,
                                         "UPDATE changelog_entries SET repeat_count = repeat_count + 1, "
                                         "timestamp = ?3 WHERE id = ?1 AND session_id = ?2",
                                         entry_id, session_id, timestamp),
        "Bump changelog repeat failed: ");
  }));
  // Zero changed rows means that no entry has both this id and this session.
  if (changed != 1) {
    return fail(
        AppError::database(fmt::format("Changelog entry {} was not found for session {}", entry_id, session_id)));
  }
  // Re-read under a second hold of the lock: another writer may have changed
  // the row in between, and the caller then sees that change.
  return get_changelog_entry_row(database, entry_id, session_id);
}

Result<ChangelogHeadlines> list_recent_changelog_headlines(storage::Database& database, std::string_view session_id,
                                                           std::int32_t limit) {
  // SQLite takes a negative LIMIT as no limit, so a limit of -1 would list every headline if it
  // were not raised to 0.
  const std::int32_t clamped = limit > 0 ? limit : 0;
  return database.with_connection([&](storage::Connection& connection) -> Result<ChangelogHeadlines> {
    ChangelogHeadlines result;
    // The list and the count share one hold of the lock, so they describe the same state. With 20
    // entries and a limit of 5 the result is five headlines and a total of 20.
    QZ_TRY(
        result.headlines,
        storage::query_list(
            connection,
            "SELECT headline FROM changelog_entries WHERE session_id = ?1 ORDER BY turn_index DESC, "
            "timestamp DESC LIMIT ?2",
            storage::kCommonListSentences, [](const storage::Row& row) { return row.text(0); }, session_id, clamped));
    // The total is a courtesy for the list: a failing count shows 0.
    auto total = storage::query_one_value(connection, "SELECT COUNT(*) FROM changelog_entries WHERE session_id = ?1",
                                          &storage::Row::int32, session_id);
    result.total = total.has_value() ? *total : 0;
    return result;
  });
}

Result<ChangelogTurnContext> load_changelog_turn_context(storage::Database& database, std::string_view session_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<ChangelogTurnContext> {
    ChangelogTurnContext context;
    // Both COALESCE calls are needed: SQLite's two-argument MAX yields NULL if either side is
    // NULL, as happens with no entries or no digest. A new session gives max(-1, -1) + 1 = 0; a
    // highest stored turn of 4 with a digest folded up to 6 gives 7.
    QZ_TRY(context.next_turn_index,
           storage::with_context(
               storage::query_one_value(connection,
                                        "SELECT MAX(COALESCE((SELECT MAX(turn_index) FROM changelog_entries "
                                        "WHERE session_id = ?1), -1), COALESCE((SELECT last_turn_index FROM "
                                        "session_digests WHERE session_id = ?1), -1)) + 1",
                                        &storage::Row::int32, session_id),
               "Load next changelog turn failed: "));
    // Entries without a tree are skipped, so if turn 5 has none and turn 4 has one, turn 4
    // supplies the base. When no entry has a tree the base stays absent, which is not an error.
    QZ_TRY(context.snapshot_base,
           storage::with_context(storage::query_optional_row(
                                     connection,
                                     "SELECT snapshot_tree, branch FROM changelog_entries WHERE session_id = ?1 AND "
                                     "snapshot_tree <> '' ORDER BY turn_index DESC, timestamp DESC LIMIT 1",
                                     [](const storage::Row& row) -> Result<ChangelogSnapshotBase, storage::SqlError> {
                                       ChangelogSnapshotBase base;
                                       QZ_TRY(base.snapshot_tree, row.text(0));
                                       // Read as optional so that a NULL branch stays distinct
                                       // from an empty one, unlike in the whole-entry mapper.
                                       QZ_TRY(base.branch, row.optional_text(1));
                                       return base;
                                     },
                                     session_id),
                                 "Load changelog snapshot base failed: "));
    return context;
  });
}

}  // namespace qz::changelog::store
