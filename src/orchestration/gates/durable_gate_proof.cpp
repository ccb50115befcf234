#include "orchestration/gates/durable_gate_proof.hpp"

#include "core/app_error.hpp"
#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

Result<DurableCommandExecution, storage::SqlError> decode_execution(const storage::Row& row) {
  return decode_record<DurableCommandExecution, std::string, std::string, std::string, std::int64_t, std::string,
                       std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(row);
}

}  // namespace

RowLookup<DurableCommandExecution> read_command_execution_by_id(storage::Connection& connection,
                                                                std::string_view execution_id) {
  QZ_TRY(auto statement,
         connection.prepare_cached("SELECT request_hash, run_id, step_id, attempt, status, result_json, error_message, "
                                   "completed_at FROM orchestration_command_executions WHERE execution_id = ?1"));
  return storage::query_optional_row(*statement, decode_execution, execution_id);
}

Result<std::optional<DurableCommandExecution>, std::string> read_durable_command_gate_proof(
    storage::Database& database, std::string_view execution_id) {
  std::optional<std::string> read_error;
  auto read = database.with_connection([&](storage::Connection& connection) -> Result<std::optional<DurableCommandExecution>> {
    auto row = read_command_execution_by_id(connection, execution_id);
    if (row) return std::move(*row);
    read_error = row.error().message;
    return fail(AppError::database(*read_error));
  });
  if (read) return std::move(*read);
  if (read_error) return fail("Cannot read exact durable command gate proof: " + *read_error);
  return fail(std::string("Command gate durable proof database is unavailable"));
}

}  // namespace qz::orchestration
