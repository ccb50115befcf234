/*
 * Builds the link query's text and reads link texts, the meta-vault's id and single notes from
 * prepared statements. The two single-row reads pass their errors on, while the link list ends
 * early instead.
 */
#include "recall/rorarazivo/meta_vault_rows.hpp"

#include "storage/query/query.hpp"
#include "storage/query/row.hpp"
#include "storage/statement.hpp"

namespace qz::recall {

std::string link_targets_sql(std::size_t note_count) {
  std::string sql = "SELECT DISTINCT dst_text FROM recall_note_links\n          WHERE is_meta = 1 AND src_note_id IN (";
  for (std::size_t i = 0; i < note_count; ++i) {
    if (i > 0) sql += ", ";
    // Placeholders are numbered from 1 so the caller can bind by position: three notes give "?1,
    // ?2, ?3".
    sql += "?" + std::to_string(i + 1);
  }
  return sql + ")";
}

std::vector<std::string> collect_link_targets(storage::Statement& statement) {
  std::vector<std::string> targets;
  while (true) {
    auto has_row = statement.step();
    // A failed step and the end of the rows both stop the loop, and the caller sees no difference.
    if (!has_row.has_value() || !*has_row) break;
    auto text = storage::Row(statement).text(0);
    if (text.has_value()) targets.push_back(std::move(*text));
  }
  return targets;
}

Result<std::int64_t, storage::SqlError> read_meta_vault_id(storage::Statement& statement) {
  return storage::query_one_row(statement, [](const storage::Row& row) { return row.int64(0); });
}

Result<RecallNoteRow, storage::SqlError> read_recall_note_row(storage::Statement& statement, std::int64_t vault_id,
                                                              const std::string& note_id) {
  return storage::query_one_row(statement, &map_recall_note_row, vault_id, note_id);
}

}  // namespace qz::recall
