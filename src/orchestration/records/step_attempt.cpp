/*
 * Decodes one attempt row by position, stopping at the first column that fails. The indexes follow
 * kStepAttemptColumns, so a column added or moved there must be matched here.
 */
#include "orchestration/records/step_attempt.hpp"

#include "orchestration/records/json_column.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {

Result<OrchestrationStepAttempt, storage::SqlError> decode_step_attempt_row(const storage::Row& row) {
  OrchestrationStepAttempt step;
  QZ_TRY(step.id, row.text(0));
  QZ_TRY(step.run_id, row.text(1));
  QZ_TRY(step.node_id, row.text(2));
  QZ_TRY(step.attempt, row.int64(3));
  QZ_TRY(std::string status, row.text(4));
  const auto parsed = parse_step_status(status);
  // The 4 is the status column's index, reported with the error; it must stay equal to the index
  // read above.
  if (!parsed) return fail(text_conversion_error(4, "Unknown orchestration step status: " + status));
  step.status = *parsed;
  QZ_TRY(step.executor, read_json_column(row, 5));
  QZ_TRY(step.session_id, row.optional_text(6));
  QZ_TRY(step.worktree_path, row.optional_text(7));
  QZ_TRY(step.branch, row.optional_text(8));
  QZ_TRY(step.input, read_json_column(row, 9));
  QZ_TRY(step.output, read_json_column(row, 10));
  QZ_TRY(step.error_message, row.optional_text(11));
  // The select list gives NULL unless cost_usd_known is 1, so an absent cost means unknown, while
  // a known cost of 0 stays 0.
  QZ_TRY(step.cost_usd, row.optional_real(12));
  QZ_TRY(step.input_tokens, row.int64(13));
  QZ_TRY(step.output_tokens, row.int64(14));
  QZ_TRY(step.started_at, row.optional_int64(15));
  QZ_TRY(step.finished_at, row.optional_int64(16));
  QZ_TRY(step.created_at, row.int64(17));
  QZ_TRY(step.updated_at, row.int64(18));
  return step;
}

}  // namespace qz::orchestration
