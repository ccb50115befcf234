#pragma once
// Reading notes back from the mirror. No query returns archived notes;
// landmine-like lists come recurring first, then by trust (high, medium,
// inferred, seeded, low, anything else), then newest verified. Blocking
// (the main database; each query holds the lock for its one statement).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
class Row;
struct SqlError;
}  // namespace qz::storage

namespace qz::recall {

struct RecallNoteRow {
  std::int64_t row_id = 0;
  std::int64_t vault_id = 0;
  std::string note_id;
  std::string note_type;
  std::string title;
  std::string status;
  std::string trust;  // may carry a qualifier ("seeded:first-feature")
  std::optional<std::string> severity;
  std::string last_verified;
  std::string file_path;
};

// The ten columns "id, vault_id, note_id, type, title, status, trust,
// severity, last_verified_at, file_path" of `recall_notes`, in that order;
// only `severity` may be NULL.
Result<RecallNoteRow, storage::SqlError> map_recall_note_row(const storage::Row& row);

// One row per link row naming the note, by title.
Result<std::vector<RecallNoteRow>, RecallVaultError> query_note_backlinks(storage::Database& database,
                                                                          std::int64_t note_row_id);
Result<std::vector<RecallNoteRow>, RecallVaultError> query_vault_landmines(storage::Database& database,
                                                                           std::int64_t vault_id, std::int64_t limit);
// `match` goes to the full-text index as it is; best match first.
Result<std::vector<RecallNoteRow>, RecallVaultError> search_recall_notes(storage::Database& database,
                                                                         std::int64_t vault_id,
                                                                         const std::string& match, std::int64_t limit);
// Notes recorded for any of the paths (matched exactly), each once.
Result<std::vector<RecallNoteRow>, RecallVaultError> query_recall_notes_for_paths(
    storage::Database& database, std::int64_t vault_id, const std::vector<std::string>& paths, std::int64_t limit);

// A full-text phrase for each term (inner double quotes doubled), joined
// with " OR "; empty when no term has text.
[[nodiscard]] std::string fts_phrase_query(const std::vector<std::string>& terms);

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::recall::RecallNoteRow> {
  using R = recall::RecallNoteRow;
  static constexpr std::string_view name = "RecallNoteRow";
  static constexpr auto fields = std::make_tuple(
      field("row_id", &R::row_id), field("vault_id", &R::vault_id), field("note_id", &R::note_id),
      field("note_type", &R::note_type), field("title", &R::title), field("status", &R::status),
      field("trust", &R::trust), field("severity", &R::severity), field("last_verified", &R::last_verified),
      field("file_path", &R::file_path));
};
