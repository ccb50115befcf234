#include "recall/index/note_ingest.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "recall/index/wikilinks.hpp"
#include "recall/vault/vault_connection.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::recall {
namespace {

template <class T>
Result<T, RecallVaultError> from_sql(Result<T, storage::SqlError> result) {
  if (!result.has_value()) return fail(vault_error_from_sqlite(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

template <class T>
Result<T, RecallVaultError> from_app(Result<T> result) {
  if (!result.has_value()) {
    return fail(RecallVaultError{.kind = RecallVaultError::Kind::kDatabase, .detail = result.error().display(), .path = {}});
  }
  return std::move(*result);
}

Result<void, RecallVaultError> run(storage::Connection& connection, std::string_view sql, const auto&... args) {
  auto done = connection.execute(sql, args...);
  if (!done.has_value()) return fail(vault_error_from_sqlite(done.error()));
  return {};
}

// Everything of a note the index holds besides its body hash and file path:
// equal shapes mean an ingest would write nothing new.
struct IndexedShape {
  std::vector<std::optional<std::string>> columns;  // type .. last_verified_at
  std::set<std::string> paths;
  std::set<std::tuple<std::string, std::string, std::string>> commits;  // hash, role, date of an occurrence
  std::set<std::string> tags;
  std::set<std::string> links;
  bool operator==(const IndexedShape&) const = default;
};

IndexedShape shape_of(const ParsedNote& note) {
  IndexedShape shape;
  shape.columns = {std::string(note_type_text(note.type)),  note.title, std::string(note_status_text(note.status)),
                   stored_trust_text(note),                  note.severity, note_date_text(note.discovered),
                   note_date_text(note.last_verified)};
  shape.paths.insert(note.source_paths.begin(), note.source_paths.end());
  for (const auto& commit : note.source_commits) shape.commits.emplace(commit, "origin", "");
  for (const auto& occurrence : note.prior_occurrences) {
    shape.commits.emplace(occurrence.commit, "occurrence", note_date_text(occurrence.date));
  }
  shape.tags.insert(note.tags.begin(), note.tags.end());
  for (const auto& link : extract_wikilinks(note.body)) shape.links.insert(link.raw);
  return shape;
}

Result<IndexedShape, storage::SqlError> stored_shape(storage::Connection& connection, std::int64_t row_id) {
  IndexedShape shape;
  QZ_TRY(auto columns, storage::query_one_row(
                           connection,
                           "SELECT type, title, status, trust, severity, discovered_at, last_verified_at "
                           "FROM recall_notes WHERE id = ?1",
                           [](const storage::Row& row) -> Result<std::vector<std::optional<std::string>>, storage::SqlError> {
                             std::vector<std::optional<std::string>> values;
                             for (int i = 0; i < 7; ++i) {
                               QZ_TRY(auto value, row.optional_text(i));
                               values.push_back(std::move(value));
                             }
                             return values;
                           },
                           row_id));
  shape.columns = std::move(columns);
  const auto texts = [&](std::string_view sql, std::set<std::string>& into) -> Result<void, storage::SqlError> {
    QZ_TRY(auto statement, connection.prepare(sql));
    QZ_TRY_VOID(statement.bind_all(row_id));
    while (true) {
      QZ_TRY(const bool has_row, statement.step());
      if (!has_row) break;
      into.insert(statement.column_text(0));
    }
    return {};
  };
  QZ_TRY_VOID(texts("SELECT source_path FROM recall_note_paths WHERE note_id = ?1", shape.paths));
  QZ_TRY_VOID(texts("SELECT tag FROM recall_note_tags WHERE note_id = ?1", shape.tags));
  QZ_TRY_VOID(texts("SELECT dst_text FROM recall_note_links WHERE src_note_id = ?1", shape.links));
  QZ_TRY(auto statement, connection.prepare("SELECT commit_hash, role, occurred_at FROM recall_note_commits WHERE note_id = ?1"));
  QZ_TRY_VOID(statement.bind_all(row_id));
  while (true) {
    QZ_TRY(const bool has_row, statement.step());
    if (!has_row) break;
    std::string role = statement.column_text(1);
    // An origin row's time is when it was indexed, not part of the note.
    std::string date = role == "origin" ? std::string() : statement.column_text(2);
    shape.commits.emplace(statement.column_text(0), std::move(role), std::move(date));
  }
  return shape;
}

Result<IngestResult, RecallVaultError> ingest_on(storage::Connection& connection, std::int64_t vault_id,
                                                 const ParsedNote& note, const std::string& file_path,
                                                 const time::Clock& clock) {
  const std::string body_hash = compute_note_body_hash(note);
  struct Existing {
    std::int64_t id;
    std::string body_hash;
  };
  auto found = storage::query_optional_row(
      connection, "SELECT id, body_hash FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2",
      [](const storage::Row& row) -> Result<Existing, storage::SqlError> {
        QZ_TRY(const std::int64_t id, row.int64(0));
        QZ_TRY(std::string hash, row.text(1));
        return Existing{id, std::move(hash)};
      },
      vault_id, note.id);
  const std::optional<Existing> existing = found.has_value() ? std::move(*found) : std::nullopt;
  if (existing && existing->body_hash == body_hash) {
    auto stored = stored_shape(connection, existing->id);
    if (stored.has_value() && *stored == shape_of(note)) {
      QZ_TRY_VOID(run(connection, "UPDATE recall_notes SET file_path = ?1 WHERE id = ?2", file_path, existing->id));
      return IngestResult{IngestOutcome::kUnchanged, existing->id};
    }
  }

  const std::string type(note_type_text(note.type));
  const std::string status(note_status_text(note.status));
  const std::string trust = stored_trust_text(note);
  const std::string discovered = note_date_text(note.discovered);
  const std::string verified = note_date_text(note.last_verified);
  const std::string now = recall_timestamp(clock);
  std::int64_t row_id = 0;
  if (!existing) {
    QZ_TRY_VOID(run(connection,
                    "INSERT INTO recall_notes (vault_id, note_id, type, title, status, trust, severity, discovered_at, "
                    "last_verified_at, file_path, body_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                    vault_id, note.id, type, note.title, status, trust, note.severity, discovered, verified, file_path,
                    body_hash));
    row_id = connection.last_insert_rowid();
  } else {
    row_id = existing->id;
    QZ_TRY_VOID(run(connection,
                    "UPDATE recall_notes SET type = ?1, title = ?2, status = ?3, trust = ?4, severity = ?5, "
                    "discovered_at = ?6, last_verified_at = ?7, file_path = ?8, body_hash = ?9 WHERE id = ?10",
                    type, note.title, status, trust, note.severity, discovered, verified, file_path, body_hash, row_id));
    QZ_TRY_VOID(run(connection, "DELETE FROM recall_note_paths WHERE note_id = ?1", row_id));
    QZ_TRY_VOID(run(connection, "DELETE FROM recall_note_commits WHERE note_id = ?1", row_id));
    QZ_TRY_VOID(run(connection, "DELETE FROM recall_note_links WHERE src_note_id = ?1", row_id));
    QZ_TRY_VOID(run(connection, "DELETE FROM recall_note_tags WHERE note_id = ?1", row_id));
  }
  for (const auto& path : note.source_paths) {
    QZ_TRY_VOID(run(connection, "INSERT OR IGNORE INTO recall_note_paths (note_id, source_path) VALUES (?1, ?2)",
                    row_id, path));
  }
  for (const auto& commit : note.source_commits) {
    QZ_TRY_VOID(run(connection,
                    "INSERT OR IGNORE INTO recall_note_commits (note_id, commit_hash, role, occurred_at) "
                    "VALUES (?1, ?2, 'origin', ?3)",
                    row_id, commit, now));
  }
  for (const auto& occurrence : note.prior_occurrences) {
    QZ_TRY_VOID(run(connection,
                    "INSERT OR IGNORE INTO recall_note_commits (note_id, commit_hash, role, occurred_at) "
                    "VALUES (?1, ?2, 'occurrence', ?3)",
                    row_id, occurrence.commit, note_date_text(occurrence.date)));
  }
  for (const auto& tag : note.tags) {
    QZ_TRY_VOID(run(connection, "INSERT OR IGNORE INTO recall_note_tags (note_id, tag) VALUES (?1, ?2)", row_id, tag));
  }
  for (const auto& link : extract_wikilinks(note.body)) {
    std::optional<std::int64_t> target;
    if (!link.is_meta) {
      auto resolved = storage::query_optional_value(
          connection, "SELECT id FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2", &storage::Row::int64,
          vault_id, link.target);
      if (resolved.has_value()) target = *resolved;
    }
    QZ_TRY_VOID(run(connection,
                    "INSERT OR REPLACE INTO recall_note_links (src_note_id, dst_note_id, dst_text, is_meta) "
                    "VALUES (?1, ?2, ?3, ?4)",
                    row_id, target, link.raw, std::int64_t{link.is_meta ? 1 : 0}));
  }
  QZ_TRY_VOID(run(connection, "DELETE FROM recall_notes_fts WHERE rowid = ?1", row_id));
  QZ_TRY_VOID(run(connection, "INSERT INTO recall_notes_fts(rowid, title, body) VALUES (?1, ?2, ?3)", row_id,
                  note.title, note.body));
  return IngestResult{existing ? IngestOutcome::kUpdated : IngestOutcome::kInserted, row_id};
}

// Notes whose files are gone, deleted with their full-text rows.
Result<void, RecallVaultError> delete_notes_without_files(storage::Database& database, std::int64_t vault_id,
                                                          const std::set<std::string>& present) {
  return with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
    QZ_TRY(const auto rows,
           from_app(storage::query_list(
               connection, "SELECT id, file_path FROM recall_notes WHERE vault_id = ?1", storage::kCommonListSentences,
               [](const storage::Row& row) -> Result<std::pair<std::int64_t, std::string>, storage::SqlError> {
                 QZ_TRY(const std::int64_t id, row.int64(0));
                 QZ_TRY(std::string path, row.text(1));
                 return std::pair<std::int64_t, std::string>(id, std::move(path));
               },
               vault_id)));
    QZ_TRY(auto transaction, from_sql(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate)));
    for (const auto& [id, path] : rows) {
      if (present.contains(path)) continue;
      QZ_TRY_VOID(run(connection, "DELETE FROM recall_notes_fts WHERE rowid = ?1", id));
      QZ_TRY_VOID(run(connection, "DELETE FROM recall_notes WHERE id = ?1", id));
    }
    return from_sql(transaction.commit());
  });
}

}  // namespace

Result<IngestResult, RecallVaultError> ingest_recall_note(storage::Database& database, std::int64_t vault_id,
                                                          const ParsedNote& note, const std::string& file_path,
                                                          const time::Clock& clock) {
  return with_vault_connection<IngestResult>(
      database, [&](storage::Connection& connection) -> Result<IngestResult, RecallVaultError> {
        // One transaction: readers never see a note without its child rows,
        // and a failure leaves the note as it was.
        QZ_TRY(auto transaction, from_sql(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate)));
        QZ_TRY(const IngestResult result, ingest_on(connection, vault_id, note, file_path, clock));
        QZ_TRY_VOID(from_sql(transaction.commit()));
        return result;
      });
}

Result<ReindexSummary, RecallVaultError> reindex_recall_vault(storage::Database& database, std::int64_t vault_id,
                                                              const std::filesystem::path& vault_root,
                                                              const time::Clock& clock) {
  QZ_TRY(const auto files, list_vault_note_files(vault_root));
  ReindexSummary summary{.vault_id = vault_id};
  std::set<std::string> present;
  for (const auto& relative : files) {
    const std::string file_path = relative.string();
    present.insert(file_path);
    auto note = read_vault_note(vault_root, relative, clock);
    if (!note.has_value()) {
      // The file is still there: its rows stay as they were.
      ++summary.partial_parses;
      continue;
    }
    QZ_TRY([[maybe_unused]] const IngestResult ingested,
           ingest_recall_note(database, vault_id, *note, file_path, clock));
    ++summary.notes_indexed;
    if (note->degraded) ++summary.partial_parses;
  }
  QZ_TRY_VOID(delete_notes_without_files(database, vault_id, present));
  QZ_TRY_VOID(mark_recall_vault_indexed(database, vault_id, clock));
  return summary;
}

}  // namespace qz::recall
