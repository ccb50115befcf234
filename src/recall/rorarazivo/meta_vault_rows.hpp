#pragma once
// The three reads behind a context section's meta-vault links: the link
// texts of the chosen notes, the meta-vault's id and one note row. Each runs
// on a statement the caller prepared on the main database's connection,
// under the lock the caller holds.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "recall/index/note_queries.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Statement;
}

namespace qz::recall {

// "SELECT DISTINCT dst_text FROM recall_note_links\n          WHERE is_meta = 1 AND src_note_id IN (?1, ?2, ...)".
[[nodiscard]] std::string link_targets_sql(std::size_t note_count);
inline constexpr std::string_view kMetaVaultIdSql = "SELECT id FROM recall_vaults WHERE is_meta = 1 LIMIT 1";
inline constexpr std::string_view kMetaNoteRowSql =
    "SELECT id, vault_id, note_id, type, title, status, trust, severity, last_verified_at, file_path\n"
    "                   FROM recall_notes WHERE vault_id = ?1 AND note_id = ?2";

// Every text row in the database's order; a row that is not text is
// skipped, and a failing step ends the list with what was read so far.
[[nodiscard]] std::vector<std::string> collect_link_targets(storage::Statement& statement);
// The first row's id; a statement with parameters, no row or a value that is
// not an integer fails.
Result<std::int64_t, storage::SqlError> read_meta_vault_id(storage::Statement& statement);
// The first row, the values bound from ?1 on; a count that differs from the
// statement's parameters fails without running.
Result<RecallNoteRow, storage::SqlError> read_recall_note_row(storage::Statement& statement, std::int64_t vault_id,
                                                              const std::string& note_id);

}  // namespace qz::recall
