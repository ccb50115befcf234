/*
 * Reads notes back from SQLite as RecallNoteRow lists: links to a note, a vault's landmines,
 * full-text matches and notes recorded for given paths. Each query puts the shared column list
 * into its SQL and hands it, with a function that binds the parameters, to note_rows, which
 * prepares, binds, steps and maps the rows on the vault connection. The column list and
 * map_recall_note_row depend on each other by position. fts_phrase_query stands apart and builds
 * match text from separate terms.
 */
#include "recall/index/note_queries.hpp"

#include "core/white_space.hpp"
#include "recall/vault/vault_connection.hpp"
#include "storage/query/query.hpp"

namespace qz::recall {
namespace {

// map_recall_note_row reads these by position, 0 to 9, so a change here needs the same change
// there. Each query must give `recall_notes` the alias `n`.
constexpr std::string_view kColumns =
    "n.id, n.vault_id, n.note_id, n.type, n.title, n.status, n.trust, n.severity, n.last_verified_at, n.file_path";
// A NULL severity makes the comparison NULL, which falls to ELSE and sorts after the recurring
// notes. Trust is compared whole, so "seeded:first-feature" ranks 5, not 3.
constexpr std::string_view kLandmineOrder =
    "CASE WHEN n.severity = 'recurring' THEN 0 ELSE 1 END, CASE n.trust WHEN 'high' THEN 0 WHEN 'medium' THEN 1 "
    "WHEN 'inferred' THEN 2 WHEN 'seeded' THEN 3 WHEN 'low' THEN 4 ELSE 5 END, n.last_verified_at DESC";

}  // namespace

Result<RecallNoteRow, storage::SqlError> map_recall_note_row(const storage::Row& row) {
  RecallNoteRow note;
  QZ_TRY(note.row_id, row.int64(0));
  QZ_TRY(note.vault_id, row.int64(1));
  QZ_TRY(note.note_id, row.text(2));
  QZ_TRY(note.note_type, row.text(3));
  QZ_TRY(note.title, row.text(4));
  QZ_TRY(note.status, row.text(5));
  QZ_TRY(note.trust, row.text(6));
  QZ_TRY(note.severity, row.optional_text(7));
  QZ_TRY(note.last_verified, row.text(8));
  QZ_TRY(note.file_path, row.text(9));
  return note;
}

namespace {

// Runs `sql` with `bind` filling its parameters; every failure is the
// database kind with SQLite's own message.
template <class Bind>
Result<std::vector<RecallNoteRow>, RecallVaultError> note_rows(storage::Database& database, const std::string& sql,
                                                               Bind&& bind) {
  return with_vault_connection<std::vector<RecallNoteRow>>(
      database, [&](storage::Connection& connection) -> Result<std::vector<RecallNoteRow>, RecallVaultError> {
        // The inner lambda keeps SqlError as its error type, so the steps can pass failures
        // straight on and the conversion happens once, below. A failure midway drops the rows
        // found so far.
        auto rows = [&]() -> Result<std::vector<RecallNoteRow>, storage::SqlError> {
          QZ_TRY(auto statement, connection.prepare(sql));
          QZ_TRY_VOID(bind(statement));
          std::vector<RecallNoteRow> found;
          while (true) {
            QZ_TRY(const bool has_row, statement.step());
            if (!has_row) break;
            // The row is a view of the statement's current position, so it has to be mapped before
            // the next step.
            QZ_TRY(auto note, map_recall_note_row(storage::Row(statement)));
            found.push_back(std::move(note));
          }
          return found;
        }();
        if (!rows.has_value()) return fail(vault_error_from_sqlite(rows.error()));
        return std::move(*rows);
      });
}

}  // namespace

// The two per-prompt reads start from the matching rows (CROSS JOIN fixes the
// order): started from the vault's notes, SQLite would visit every one.
Result<std::vector<RecallNoteRow>, RecallVaultError> query_note_backlinks(storage::Database& database,
                                                                          std::int64_t note_row_id) {
  // The joined rows are the notes that hold the links, while ?1 is the note they point to. No
  // vault filter is applied; the row id alone picks the target.
  const std::string sql = "SELECT " + std::string(kColumns) +
                          " FROM recall_notes n JOIN recall_note_links l ON l.src_note_id = n.id "
                          "WHERE l.dst_note_id = ?1 AND n.status != 'archived' ORDER BY n.title";
  return note_rows(database, sql, [&](storage::Statement& statement) { return statement.bind_all(note_row_id); });
}

Result<std::vector<RecallNoteRow>, RecallVaultError> query_vault_landmines(storage::Database& database,
                                                                           std::int64_t vault_id, std::int64_t limit) {
  // In SQLite a negative LIMIT means no limit, and 0 gives no rows; the same goes for the other
  // queries that take a limit.
  const std::string sql = "SELECT " + std::string(kColumns) +
                          " FROM recall_notes n WHERE n.vault_id = ?1 AND n.type = 'landmine' AND "
                          "n.status != 'archived' ORDER BY " +
                          std::string(kLandmineOrder) + " LIMIT ?2";
  return note_rows(database, sql, [&](storage::Statement& statement) { return statement.bind_all(vault_id, limit); });
}

Result<std::vector<RecallNoteRow>, RecallVaultError> search_recall_notes(storage::Database& database,
                                                                         std::int64_t vault_id,
                                                                         const std::string& match, std::int64_t limit) {
  // The full-text row id is the note's row id, which is what the join uses. `rank` is FTS5's
  // relevance column, where better matches have lower values, so ascending order puts the best
  // first. Match text that FTS5 cannot parse comes back as a database error.
  const std::string sql = "SELECT " + std::string(kColumns) +
                          " FROM recall_notes_fts f CROSS JOIN recall_notes n ON n.id = f.rowid WHERE n.vault_id = ?1 AND "
                          "recall_notes_fts MATCH ?2 AND n.status != 'archived' ORDER BY rank LIMIT ?3";
  return note_rows(database, sql,
                   [&](storage::Statement& statement) { return statement.bind_all(vault_id, match, limit); });
}

Result<std::vector<RecallNoteRow>, RecallVaultError> query_recall_notes_for_paths(
    storage::Database& database, std::int64_t vault_id, const std::vector<std::string>& paths, std::int64_t limit) {
  // No path can match, so the answer is given without using the database.
  if (paths.empty()) return std::vector<RecallNoteRow>();
  std::string placeholders;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) placeholders += ", ";
    // ?1 is the vault, so path i takes number i + 2 and the limit follows the last path: three
    // paths use ?2, ?3 and ?4, and the limit is ?5. The binding below must use the same numbers.
    placeholders += "?" + std::to_string(i + 2);
  }
  // DISTINCT folds the several rows a note yields when more than one of its paths is in the list.
  const std::string sql = "SELECT DISTINCT " + std::string(kColumns) +
                          " FROM recall_note_paths p CROSS JOIN recall_notes n ON n.id = p.note_id WHERE n.vault_id = ?1 "
                          "AND n.status != 'archived' AND p.source_path IN (" +
                          placeholders + ") ORDER BY " + std::string(kLandmineOrder) + " LIMIT ?" +
                          std::to_string(paths.size() + 2);
  return note_rows(database, sql, [&](storage::Statement& statement) -> Result<void, storage::SqlError> {
    QZ_TRY_VOID(statement.bind(1, vault_id));
    for (std::size_t i = 0; i < paths.size(); ++i) QZ_TRY_VOID(statement.bind(static_cast<int>(i + 2), paths[i]));
    return statement.bind(static_cast<int>(paths.size() + 2), limit);
  });
}

// Quoting makes FTS5 read words such as AND or characters such as * as plain text. A first term
// typed as "foo bar" in quotes, then a blank one, then baz give "foo bar" OR "baz".
std::string fts_phrase_query(const std::vector<std::string>& terms) {
  std::string query;
  for (const auto& term : terms) {
    std::string phrase;
    // The quotes a user typed around a term are not part of it.
    for (const char c : trim_white_space(term)) {
      if (c != '"') phrase += c;
    }
    // A term of only quotes or white space is left out, since it would add an empty phrase. The
    // separator therefore depends on `query` having text, not on the term's position.
    if (trim_white_space(phrase).empty()) continue;
    if (!query.empty()) query += " OR ";
    // Trimmed again because dropping the quotes can bare spaces that stood inside them.
    query += "\"" + std::string(trim_white_space(phrase)) + "\"";
  }
  return query;
}

}  // namespace qz::recall
