/*
 * Answers status queries by running one SELECT each inside with_connection, with the project path
 * bound as a parameter. The two counts go through shared storage readers and get their function's
 * name put before an error; the three lists hold their own SQL and hand each row to a mapper.
 * Nothing is cached between calls, so two calls in a row can reflect different states of the
 * database.
 */
#include "recall/store/recall_stats.hpp"

#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/records/duo_recall_readers.hpp"

namespace qz::recall {

Result<std::int64_t> count_recall_notes(storage::Database& database, std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::read_recall_note_count(connection, project_path), "count_recall_notes: ");
  });
}

Result<std::vector<std::pair<std::string, std::int64_t>>> recall_notes_by_type(storage::Database& database,
                                                                               std::string_view project_path) {
  constexpr storage::ListSentences kSentences{"recall_notes_by_type prepare: ", "recall_notes_by_type query: ", ""};
  return database.with_connection([&](storage::Connection& connection) {
    // The inner join and the GROUP BY yield rows only for types that have notes: three pattern
    // notes and one decision note give two pairs, and any other type is absent rather than zero.
    // Vaults with is_meta set are left out. There is no ORDER BY, so callers must not rely on the
    // order of the pairs.
    return storage::query_list_lenient(
        connection,
        "SELECT n.type, COUNT(*) FROM recall_notes n JOIN recall_vaults v ON v.id = n.vault_id "
        "WHERE v.project_path = ?1 AND v.is_meta = 0 GROUP BY n.type",
        kSentences,
        [](const storage::Row& row) -> Result<std::pair<std::string, std::int64_t>, storage::SqlError> {
          // Columns are read by position, so 0 and 1 must stay in step with the SELECT list.
          QZ_TRY(std::string type, row.text(0));
          QZ_TRY(std::int64_t count, row.int64(1));
          return std::pair{std::move(type), count};
        },
        project_path);
  });
}

Result<std::int64_t> count_recall_harvests(storage::Database& database, std::string_view project_path) {
  return database.with_connection([&](storage::Connection& connection) {
    return storage::with_context(storage::read_recall_harvest_count(connection, project_path),
                                 "count_recall_harvests: ");
  });
}

Result<std::vector<storage::RecallHarvestRow>> list_recall_harvests(storage::Database& database,
                                                                    std::string_view project_path, std::int64_t limit) {
  constexpr storage::ListSentences kSentences{"list_recall_harvests prepare: ", "list_recall_harvests query: ", ""};
  return database.with_connection([&](storage::Connection& connection) {
    // The left join keeps a harvest whose note_id matches no note; its n.note_id is then NULL,
    // where an inner join would drop the row. Harvests are matched by their own project_path,
    // without going through the vaults table. Rows with equal occurred_at come in no fixed order.
    return storage::query_list_lenient(
        connection,
        "SELECT h.occurred_at, h.commit_hash, h.fidelity_status, n.note_id, h.model_used, "
        "h.cost_usd FROM recall_harvests h LEFT JOIN recall_notes n ON n.id = h.note_id "
        "WHERE h.project_path = ?1 ORDER BY h.occurred_at DESC LIMIT ?2",
        kSentences, storage::map_recall_harvest_row, project_path, limit);
  });
}

Result<std::vector<storage::RecallEnrichmentRow>> list_recall_enrichments(storage::Database& database,
                                                                          std::string_view project_path,
                                                                          std::int64_t limit) {
  constexpr storage::ListSentences kSentences{
      "list_recall_enrichments prepare: ", "list_recall_enrichments query: ", ""};
  return database.with_connection([&](storage::Connection& connection) {
    // The newest rows are chosen before the limit cuts the list, so a limit of 20 gives the 20
    // latest. Change the selected columns only together with the row mapper.
    return storage::query_list_lenient(
        connection,
        "SELECT occurred_at, user_prompt_summary, notes_injected, brief_tokens, model_used, "
        "cost_usd FROM recall_enrichments WHERE project_path = ?1 "
        "ORDER BY occurred_at DESC LIMIT ?2",
        kSentences, storage::map_recall_enrichment_row, project_path, limit);
  });
}

}  // namespace qz::recall
