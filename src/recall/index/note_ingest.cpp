#include "recall/index/note_ingest.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <tuple>

#include "recall/index/wikilinks.hpp"
#include "recall/vault/vault_connection.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/query/query.hpp"
#include "storage/relaxed_sync.hpp"
#include "storage/transaction.hpp"

namespace qz::recall {
namespace {

template <class T>
Result<T, RecallVaultError> from_app(Result<T> result) {
  if (!result.has_value()) {
    return fail(RecallVaultError{.kind = RecallVaultError::Kind::kDatabase, .detail = result.error().display(), .path = {}});
  }
  return std::move(*result);
}

// The statements of an ingest repeat for every note of a reindex: they come
// from the connection's cache. `sql` is always a literal.
Result<void, RecallVaultError> run(storage::Connection& connection, std::string_view sql, const auto&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement.has_value()) return fail(vault_error_from_sqlite(statement.error()));
  auto done = storage::execute_with_params(**statement, args...);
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

// Steps a cached statement bound to `args`, handing each row to `take`.
template <class Take, class... Args>
Result<void, storage::SqlError> each_row(storage::Connection& connection, std::string_view sql, Take take,
                                         const Args&... args) {
  QZ_TRY(auto statement, connection.prepare_cached(sql));
  QZ_TRY_VOID(statement->bind_all(args...));
  while (true) {
    QZ_TRY(const bool has_row, statement->step());
    if (!has_row) return {};
    take(*statement);
  }
}

Result<IndexedShape, storage::SqlError> stored_shape(storage::Connection& connection, std::int64_t row_id) {
  IndexedShape shape;
  QZ_TRY_VOID(each_row(connection,
                       "SELECT type, title, status, trust, severity, discovered_at, last_verified_at "
                       "FROM recall_notes WHERE id = ?1",
                       [&](storage::Statement& row) {
                         for (int i = 0; i < 7; ++i) {
                           shape.columns.push_back(row.is_null(i) ? std::nullopt
                                                                  : std::optional<std::string>(row.column_text(i)));
                         }
                       },
                       row_id));
  const auto into = [](std::set<std::string>& set) {
    return [&set](storage::Statement& row) { set.insert(row.column_text(0)); };
  };
  QZ_TRY_VOID(each_row(connection, "SELECT source_path FROM recall_note_paths WHERE note_id = ?1", into(shape.paths),
                       row_id));
  QZ_TRY_VOID(each_row(connection, "SELECT tag FROM recall_note_tags WHERE note_id = ?1", into(shape.tags), row_id));
  QZ_TRY_VOID(each_row(connection, "SELECT dst_text FROM recall_note_links WHERE src_note_id = ?1", into(shape.links),
                       row_id));
  QZ_TRY_VOID(each_row(
      connection, "SELECT commit_hash, role, occurred_at FROM recall_note_commits WHERE note_id = ?1",
      [&](storage::Statement& row) {
        std::string role = row.column_text(1);
        // An origin row's time is when it was indexed, not part of the note.
        std::string date = role == "origin" ? std::string() : row.column_text(2);
        shape.commits.emplace(row.column_text(0), std::move(role), std::move(date));
      },
      row_id));
  return shape;
}

Result<IngestResult, RecallVaultError> ingest_on(storage::Connection& connection, std::int64_t vault_id,
                                                 const ParsedNote& note, const std::string& file_path,
                                                 const time::Clock& clock) {
  const std::string body_hash = compute_note_body_hash(note);
  struct Existing {
    std::int64_t id;
    std::string body_hash;
    std::string file_path;
  };
  std::optional<Existing> existing;
  // A failed lookup counts as no row; the insert then reports the conflict.
  (void)each_row(
      connection, "SELECT id, body_hash, file_path FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2",
      [&](storage::Statement& row) { existing = Existing{row.column_int64(0), row.column_text(1), row.column_text(2)}; },
      vault_id, note.id);
  if (existing && existing->body_hash == body_hash) {
    auto stored = stored_shape(connection, existing->id);
    if (stored.has_value() && *stored == shape_of(note)) {
      if (existing->file_path != file_path) {
        QZ_TRY_VOID(run(connection, "UPDATE recall_notes SET file_path = ?1 WHERE id = ?2", file_path, existing->id));
      }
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
      (void)each_row(
          connection, "SELECT id FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2",
          [&](storage::Statement& row) {
            if (!target) target = row.column_int64(0);
          },
          vault_id, link.target);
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

constexpr std::size_t kFilesPerRead = 256;
// How long one transaction of a reindex may hold the database lock before it
// commits and lets other users in.
constexpr auto kTransactionBudget = std::chrono::milliseconds(1);

Result<storage::Transaction, RecallVaultError> begin_write(storage::Connection& connection) {
  return from_sql(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate));
}

// The full-text index gains a segment with every commit, and SQLite would
// merge segments on its own inside the commits that cross its thresholds:
// work that grows with the index (tens of milliseconds on a large vault)
// under the database lock. It merges only when asked instead, each step a
// short hold of its own after the writes.
constexpr int kMergePagesPerStep = 16;
// A bound on the steps after one write, should a step keep finding work.
constexpr int kMaxMergeSteps = 10000;

// Turns the index's own merging off once; a read when it already is.
Result<void, RecallVaultError> ensure_merging_on_request(storage::Connection& connection) {
  QZ_TRY(const auto automerge, from_sql(connection.query_value<std::int64_t>(
                                   "SELECT v FROM recall_notes_fts_config WHERE k = 'automerge'")));
  if (automerge == std::optional<std::int64_t>(0)) return {};
  return run(connection, "INSERT INTO recall_notes_fts(recall_notes_fts, rank) VALUES ('automerge', 0)");
}

// Merges the index's segments a few pages at a time until none is due.
Result<void, RecallVaultError> merge_full_text_segments(storage::Database& database) {
  for (int step = 0; step < kMaxMergeSteps; ++step) {
    bool merged = false;
    QZ_TRY_VOID(with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
      return storage::with_relaxed_sync(connection, [&]() -> Result<void, RecallVaultError> {
        QZ_TRY(const auto before, from_sql(connection.query_value<std::int64_t>("SELECT total_changes()")));
        QZ_TRY_VOID(run(connection, "INSERT INTO recall_notes_fts(recall_notes_fts, rank) VALUES ('merge', ?1)",
                        std::int64_t{kMergePagesPerStep}));
        QZ_TRY(const auto after, from_sql(connection.query_value<std::int64_t>("SELECT total_changes()")));
        // A step that found nothing to merge changes no more than its own row.
        merged = after.value_or(0) - before.value_or(0) >= 2;
        return {};
      });
    }));
    if (!merged) return {};
  }
  return {};
}

// One of a reindex's transactions. The index is mirrored from the files and a
// reindex rebuilds it, so its commits do not wait for the disk: a flush under
// the lock would cost each of them milliseconds, and a power cut can only
// take the last of them back (never the notes, which are files).
template <class Work>
Result<void, RecallVaultError> reindex_step(storage::Database& database, Work work) {
  return with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
    return storage::with_relaxed_sync(connection, [&]() -> Result<void, RecallVaultError> {
      QZ_TRY(auto transaction, begin_write(connection));
      QZ_TRY_VOID(ensure_merging_on_request(connection));
      QZ_TRY_VOID(work(connection));
      return from_sql(transaction.commit());
    });
  });
}

// Several notes per transaction (one commit, one flush, for many), but
// never longer than the budget at a time.
Result<void, RecallVaultError> ingest_in_short_transactions(storage::Database& database, std::int64_t vault_id,
                                                            const std::vector<std::pair<ParsedNote, std::string>>& notes,
                                                            const time::Clock& clock) {
  std::size_t next = 0;
  while (next < notes.size()) {
    QZ_TRY_VOID(reindex_step(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
      const auto started = std::chrono::steady_clock::now();
      do {
        QZ_TRY([[maybe_unused]] const IngestResult ingested,
               ingest_on(connection, vault_id, notes[next].first, notes[next].second, clock));
        ++next;
      } while (next < notes.size() && std::chrono::steady_clock::now() - started < kTransactionBudget);
      return {};
    }));
    QZ_TRY_VOID(merge_full_text_segments(database));
  }
  return {};
}

// Notes that no file of the vault holds any more, deleted with their
// full-text rows: a file that is gone, and a file whose front matter now
// names another id, whose old row would otherwise still be found and briefed
// with its old text. The rows are read a page at a time, each page under a
// lock of its own.
Result<void, RecallVaultError> delete_notes_without_files(storage::Database& database, std::int64_t vault_id,
                                                          const std::set<std::string>& held_ids) {
  constexpr std::int64_t kPage = 500;
  std::vector<std::int64_t> gone;
  std::int64_t after = 0;
  bool more = true;
  while (more) {
    QZ_TRY_VOID(with_vault_connection<void>(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
      std::int64_t seen = 0;
      QZ_TRY_VOID(from_sql(each_row(
          connection, "SELECT id, note_id FROM recall_notes WHERE vault_id = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
          [&](storage::Statement& row) {
            ++seen;
            after = row.column_int64(0);
            if (!held_ids.contains(row.column_text(1))) gone.push_back(after);
          },
          vault_id, after, kPage)));
      more = seen == kPage;
      return {};
    }));
  }
  for (const std::int64_t id : gone) {
    QZ_TRY_VOID(reindex_step(database, [&](storage::Connection& connection) -> Result<void, RecallVaultError> {
      QZ_TRY_VOID(run(connection, "DELETE FROM recall_notes_fts WHERE rowid = ?1", id));
      return run(connection, "DELETE FROM recall_notes WHERE id = ?1", id);
    }));
  }
  if (!gone.empty()) QZ_TRY_VOID(merge_full_text_segments(database));
  return {};
}

}  // namespace

Result<IngestResult, RecallVaultError> ingest_recall_note(storage::Database& database, std::int64_t vault_id,
                                                          const ParsedNote& note, const std::string& file_path,
                                                          const time::Clock& clock) {
  QZ_TRY(const IngestResult ingested,
         with_vault_connection<IngestResult>(
             database, [&](storage::Connection& connection) -> Result<IngestResult, RecallVaultError> {
               // One transaction: readers never see a note without its child rows,
               // and a failure leaves the note as it was.
               QZ_TRY(auto transaction, begin_write(connection));
               QZ_TRY_VOID(ensure_merging_on_request(connection));
               QZ_TRY(const IngestResult result, ingest_on(connection, vault_id, note, file_path, clock));
               QZ_TRY_VOID(from_sql(transaction.commit()));
               return result;
             }));
  QZ_TRY_VOID(merge_full_text_segments(database));
  return ingested;
}

Result<ReindexSummary, RecallVaultError> reindex_recall_vault(storage::Database& database, std::int64_t vault_id,
                                                              const std::filesystem::path& vault_root,
                                                              const time::Clock& clock) {
  QZ_TRY(const auto files, list_vault_note_files(vault_root));
  ReindexSummary summary{.vault_id = vault_id};
  // The ids the files hold: a note's row follows its id to whichever file
  // holds it now, so a row of an id no file holds is all that is left over.
  std::set<std::string> held_ids;
  for (std::size_t chunk = 0; chunk < files.size(); chunk += kFilesPerRead) {
    // Files are read and parsed without the database lock.
    std::vector<std::pair<ParsedNote, std::string>> parsed;
    for (std::size_t i = chunk; i < std::min(files.size(), chunk + kFilesPerRead); ++i) {
      const std::string file_path = files[i].string();
      auto note = read_vault_note(vault_root, files[i], clock);
      if (!note.has_value()) {
        // A note file that cannot be read (not UTF-8, no access) ends the
        // reindex with its error, so the user learns which file to mend; the
        // notes read before it are indexed, every other row stays as it was.
        QZ_TRY_VOID(ingest_in_short_transactions(database, vault_id, parsed, clock));
        return fail(std::move(note).error());
      }
      ++summary.notes_indexed;
      if (note->degraded) ++summary.partial_parses;
      held_ids.insert(note->id);
      parsed.emplace_back(std::move(*note), file_path);
    }
    QZ_TRY_VOID(ingest_in_short_transactions(database, vault_id, parsed, clock));
  }
  QZ_TRY_VOID(delete_notes_without_files(database, vault_id, held_ids));
  QZ_TRY_VOID(mark_recall_vault_indexed(database, vault_id, clock));
  return summary;
}

}  // namespace qz::recall
