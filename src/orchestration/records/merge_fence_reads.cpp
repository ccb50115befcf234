/*
 * Reads one merge status by attempt key and one command execution by approval id, each through a
 * query that expects a row and reports none as an error.
 */
#include "orchestration/records/merge_fence_reads.hpp"

#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<std::string, storage::SqlError> read_merge_operation_status(storage::Connection& connection,
                                                                   const AttemptKey& key) {
  return storage::query_one_value(
      connection,
      "SELECT status FROM orchestration_merge_operations WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3",
      &storage::Row::text, key.run_id, key.step_id, key.attempt);
}

Result<CommandExecutionByApproval, storage::SqlError> read_command_execution_by_approval(
    storage::Connection& connection, std::string_view approval_id) {
  // The decoder fills the record by position, so the select list, the template types and the
  // fields of CommandExecutionByApproval must keep the same order.
  return storage::query_one_row(
      connection, "SELECT status, result_json FROM orchestration_command_executions WHERE approval_id = ?1",
      decode_record<CommandExecutionByApproval, std::string, std::optional<std::string>>, approval_id);
}

}  // namespace qz::orchestration
