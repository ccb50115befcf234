/*
 * Reads a command execution's row by its id and decides whether a retained gate may be retired on
 * the strength of it. The proof reads the row, checks its owner, fails it as interrupted if it is
 * still reserved, then reads it again and checks owner and terminal state on that second copy. The
 * database is the only state shared between these steps, and each read enters it separately, so
 * the row can change in between.
 */
#include "orchestration/gates/durable_gate_proof.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/json/codec.hpp"
#include "core/white_space.hpp"
#include "orchestration/records/command_gate_result.hpp"
#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "orchestration/store/command_executions.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kOwnerInterrupted =
    "command execution owner was interrupted after its exact process was proven absent";

// The type list matches the SELECT in read_command_execution_by_id and the fields of
// DurableCommandExecution position by position, so a column change has to be made in all three.
// The optional types are the columns that may be NULL.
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
  // Set only when the query itself fails. If with_connection fails while this is still empty, the
  // error did not come from the query, and the caller gets the text for an unavailable database
  // instead.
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

Result<void, std::string> check_durable_command_owner(const std::optional<CommandGateOwner>& owner,
                                                      const DurableCommandExecution& row) {
  if (!owner) return fail(std::string("A durable command execution cannot be retired by an ownerless registry handle"));
  // All three parts must match: a row of run r, step s, attempt 3 is refused for an owner holding
  // r, s, attempt 2, so a retry cannot retire another attempt's execution.
  if (row.run_id != owner->run_id || row.step_id != owner->step_id || row.attempt != owner->attempt) {
    return fail(fmt::format("Durable command execution owner {}/{}/{} does not match retained registry owner {}/{}/{}",
                            row.run_id, row.step_id, row.attempt, owner->run_id, owner->step_id, owner->attempt));
  }
  return {};
}

Result<void, std::string> check_durable_command_terminal(const DurableCommandExecution& row) {
  // Tested before the status, so a reserved row without a timestamp is reported here; the reserved
  // test below sees only rows that carry one.
  if (!row.completed_at) {
    return fail(fmt::format("Durable command execution remains {} without a completion timestamp", row.status));
  }
  if (row.status == "reserved") return fail(std::string("Durable command execution is still reserved"));
  if (row.status == "completed") {
    if (!row.result_json) return fail(std::string("Completed durable command execution has no result payload"));
    // Decoded only to prove that the payload is readable; the value itself is dropped.
    auto decoded = json::decode_text<OrchestrationCommandGateResult>(*row.result_json);
    if (!decoded) return fail("Completed command result is invalid: " + decoded.error().display());
    return {};
  }
  if (row.status == "failed") {
    // A message of white space alone, such as two blanks, trims to empty and counts as no error.
    if (row.error_message && !trim_white_space(*row.error_message).empty()) return {};
    return fail(std::string("Failed durable command execution has no terminal error"));
  }
  return fail(fmt::format("Durable command execution has unsupported status {}", row.status));
}

Result<void, std::string> prove_durable_command_terminal(storage::Database& database, std::string_view execution_id,
                                                         const std::optional<CommandGateOwner>& owner) {
  QZ_TRY(const std::optional<DurableCommandExecution> found, read_durable_command_gate_proof(database, execution_id));
  if (!found) return {};
  // Comes before the update below, so a row of another owner is refused without being changed.
  QZ_TRY_VOID(check_durable_command_owner(owner, *found));
  if (found->status == "reserved") {
    // Changes the row only while it is still this request's reservation.
    auto failed = fail_interrupted_command_execution(database, found->request_hash, execution_id, kOwnerInterrupted);
    if (!failed) return fail("Cannot terminalize exact retained command execution: " + failed.error().display());
  }
  QZ_TRY(const std::optional<DurableCommandExecution> ended, read_durable_command_gate_proof(database, execution_id));
  // A missing row was acceptable at the first read, but here one had already been seen, so its
  // absence is an error and not proof that nothing is owed.
  if (!ended) return fail(std::string("Durable command execution disappeared before terminal proof"));
  QZ_TRY_VOID(check_durable_command_owner(owner, *ended));
  return check_durable_command_terminal(*ended);
}

}  // namespace qz::orchestration
