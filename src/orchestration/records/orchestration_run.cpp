/*
 * Builds an OrchestrationRun from one row, reading columns 0 to 16 in the order of kRunColumns.
 * Each read returns early on failure, so the caller gets a complete run or the first error, not a
 * partly filled record.
 */
#include "orchestration/records/orchestration_run.hpp"

#include "orchestration/records/json_column.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {

Result<OrchestrationRun, storage::SqlError> decode_run_row(const storage::Row& row) {
  OrchestrationRun run;
  QZ_TRY(run.id, row.text(0));
  QZ_TRY(run.definition_id, row.optional_text(1));
  QZ_TRY(run.definition_version, row.optional_int64(2));
  QZ_TRY(run.project_path, row.text(3));
  QZ_TRY(run.objective, row.text(4));
  QZ_TRY(run.specification, row.text(5));
  // Malformed JSON in these three columns fails with index 6, 7 or 8 in its message.
  QZ_TRY(run.plan, read_json_column(row, 6));
  QZ_TRY(run.policy, read_json_column(row, 7));
  QZ_TRY(run.budget, read_json_column(row, 8));
  QZ_TRY(run.base_sha, row.optional_text(9));
  QZ_TRY(std::string status, row.text(10));
  const auto parsed = parse_run_status(status);
  if (!parsed) {
    // Index 10 is the status column; the literal must follow it if the select list shifts.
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

}  // namespace qz::orchestration
