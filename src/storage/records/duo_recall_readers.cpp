/*
 * Reads single results about duo runs and recall projects, and builds the errors for merge run
 * payloads that fail to decode. The readers run on the caller's connection and return the plain
 * SqlError, leaving any context text to the caller. The two error builders touch no database and
 * share one prefix helper.
 */
#include "storage/records/duo_recall_readers.hpp"

#include <fmt/format.h>

#include "core/json/json_error.hpp"
#include "storage/query/query.hpp"

namespace qz::storage {

namespace duo_recall_readers_detail {

AppError invalid_merge_run(std::string_view inner) {
  return AppError::database(fmt::format("Invalid merge integration run: {}", inner));
}

}  // namespace duo_recall_readers_detail

// The id breaks ties, so the choice is repeatable: of (ts 10, id a), (ts 10, id b) and (ts 9, id
// c), the row with id b is returned. The mapper reads by position, so it must change together with
// the SELECT list.
Result<std::optional<DuoAnalystSnapshot>, SqlError> read_latest_duo_analyst_snapshot(Connection& connection,
                                                                                     std::string_view run_id) {
  return query_optional_row(
      connection,
      "SELECT id, run_id, ts, narrative, metrics_json, series_json FROM duo_analyst_snapshots WHERE run_id = ?1 ORDER "
      "BY ts DESC, id DESC LIMIT 1",
      [](const Row& row) -> Result<DuoAnalystSnapshot, SqlError> {
        DuoAnalystSnapshot s;
        QZ_TRY(s.id, row.text(0));
        QZ_TRY(s.run_id, row.text(1));
        QZ_TRY(s.ts, row.int64(2));
        QZ_TRY(s.narrative, row.text(3));
        QZ_TRY(s.metrics_json, row.text(4));
        QZ_TRY(s.series_json, row.text(5));
        return s;
      },
      run_id);
}

// The path is matched as exact text. COUNT yields a row even when nothing matches, so a project
// without a vault gives 0, not an error.
Result<std::int64_t, SqlError> read_recall_note_count(Connection& connection, std::string_view project_path) {
  return query_one_value(connection,
                         "SELECT COUNT(*) FROM recall_notes n JOIN recall_vaults v ON v.id = n.vault_id WHERE "
                         "v.project_path = ?1 AND v.is_meta = 0",
                         &Row::int64, project_path);
}

Result<std::int64_t, SqlError> read_recall_harvest_count(Connection& connection, std::string_view project_path) {
  return query_one_value(connection, "SELECT COUNT(*) FROM recall_harvests WHERE project_path = ?1", &Row::int64,
                         project_path);
}

AppError malformed_stored_merge_run_error(std::string_view run_id, const json::JsonError& error) {
  return duo_recall_readers_detail::invalid_merge_run(
      fmt::format("stored run {} payload is malformed: {}", run_id, error.display()));
}

AppError malformed_merge_run_payload_error(const json::JsonError& error) {
  return duo_recall_readers_detail::invalid_merge_run(fmt::format("payload object is malformed: {}", error.display()));
}

}  // namespace qz::storage
