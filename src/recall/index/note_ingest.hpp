#pragma once
// The database mirror of a vault's notes: one `recall_notes` row per note id
// with its paths, commits, tags, body links and full-text row. Blocking (the
// main database).

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::recall {

enum class IngestOutcome : std::uint8_t { kInserted, kUnchanged, kUpdated };

struct IngestResult {
  IngestOutcome outcome = IngestOutcome::kInserted;
  std::int64_t row_id = 0;
};

// Brings one note's rows up to date inside one transaction. A note whose
// indexed values are all as stored only has its file path refreshed. Body
// links resolve against the vault's notes indexed so far. The full-text
// index's segments are merged afterwards, in short holds of their own.
Result<IngestResult, RecallVaultError> ingest_recall_note(storage::Database& database, std::int64_t vault_id,
                                                          const ParsedNote& note, const std::string& file_path,
                                                          const time::Clock& clock = time::system_clock());

struct ReindexSummary {
  std::int64_t vault_id = 0;
  std::int64_t notes_indexed = 0;
  std::int64_t partial_parses = 0;  // degraded parses and files that could not be read
};

// Brings the mirror in line with the files, note by note, in transactions of
// a few milliseconds each (other users of the database get in between): row
// ids stay, so what points at a note (the
// harvest log) keeps pointing at it. A file that cannot be read keeps its
// rows and counts as partial; rows whose files are gone are deleted last.
// Callers hold `vault_mutex_for(vault_root)`.
Result<ReindexSummary, RecallVaultError> reindex_recall_vault(storage::Database& database, std::int64_t vault_id,
                                                              const std::filesystem::path& vault_root,
                                                              const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
