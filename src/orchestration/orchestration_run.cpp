/*
 * Reads orchestration runs from the database. One function decodes a row into a run; the other
 * lists unfinished runs, latest update first, for one project or for all of them. The decoder goes
 * by column position, so a query that uses it must select its columns in the order read here.
 */
#include "orchestration/orchestration_run.hpp"

#include <fmt/format.h>

#include "orchestration/records/json_column.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {

Result<OrchestrationRun, storage::SqlError> decode_run_row(const storage::Row& row) {
  OrchestrationRun run;
  // Columns 0 to 16 are read in order, and the first one that fails ends the decoding with its
  // error, so no partly filled run is returned.
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.definition_id, row.optional_text(1));
  QZ_TRY(run.definition_version, row.optional_int64(2));
  QZ_TRY(run.project_path, row.text(3));
  QZ_TRY(run.objective, row.text(4));
  QZ_TRY(run.specification, row.text(5));
  QZ_TRY(run.plan, read_json_column(row, 6));
  QZ_TRY(run.policy, read_json_column(row, 7));
  QZ_TRY(run.budget, read_json_column(row, 8));
  QZ_TRY(run.base_sha, row.optional_text(9));
  QZ_TRY(std::string status, row.text(10));
  // An unknown text such as "done" fails the row instead of falling back to some status; the error
  // carries 10, the index of the status column.
  const auto parsed = parse_run_status(status);
  if (!parsed) {
    return fail(text_conversion_error(10, "Unknown orchestration run status: " + status));
  }
  run.status = *parsed;
  QZ_TRY(run.last_event_seq, row.int64(11));
  QZ_TRY(run.error_message, row.optional_text(12));
  QZ_TRY(run.created_at, row.int64(13));
  QZ_TRY(run.updated_at, row.int64(14));
  QZ_TRY(run.started_at, row.optional_int64(15));
  QZ_TRY(run.finished_at, row.optional_int64(16));
  return run;
}

Result<std::vector<OrchestrationRun>> list_recovery_runs(storage::Database& database,
                                                         const std::optional<std::string>& project_path) {
  static constexpr storage::ListSentences kSentences{"Prepare recovery run list failed: ",
                                                      "List recovery runs failed: ", "Decode recovery runs failed: "};
  // The final statuses are spelled out in the SQL, so a new one must be added here as well as to
  // is_terminal_run_status. Paused and recovering runs stay in the list.
  const std::string nonterminal = fmt::format(
      "SELECT {} FROM orchestration_runs WHERE status NOT IN ('succeeded', 'failed', 'cancelled')", kRunColumns);
  // The key is resolved on the file system, so before the connection is taken.
  const auto keys = project_path ? std::optional(project_run_filter_keys(*project_path)) : std::nullopt;
  return database.with_connection([&](storage::Connection& connection) -> Result<std::vector<OrchestrationRun>> {
    if (!keys) {
      return storage::query_list(connection, nonterminal + " ORDER BY updated_at DESC", kSentences, decode_run_row);
    }
    // A match on either the key or the path is enough. The parentheses are needed because AND
    // binds tighter than OR: without them, finished runs with a matching path would be listed too.
    return storage::query_list(connection,
                               nonterminal + " AND (project_key = ?1 OR project_path = ?2) ORDER BY updated_at DESC",
                               kSentences, decode_run_row, keys->first, keys->second);
  });
}

}  // namespace qz::orchestration
