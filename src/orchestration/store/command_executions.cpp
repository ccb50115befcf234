/*
 * Settles reserved command executions and re-checks a gate's admission before it starts. The
 * settling functions share one pattern: a single UPDATE that matches only a reserved row, run
 * under the store lock, with the changed row count telling whether this caller ended it.
 * Completion and failure treat a lost race as an error, while the recovery path reports it as
 * false. The row must have been reserved beforehand, and its request hash is the key that ties the
 * steps together.
 */
#include "orchestration/store/command_executions.hpp"

#include "orchestration/approvals/gate_admission.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Runs one statement under the store lock and returns how many rows it changed. Failing to get the
// lock and failing to run the statement carry different contexts. Zero rows is not an error here;
// each caller decides what it means.
Result<std::int64_t> changed_rows(storage::Database& database, std::string_view lock_context, std::string_view context,
                                  auto&& statement) {
  return with_store_lock(database, lock_context, [&](storage::Connection& connection) -> Result<std::int64_t> {
    auto changed = statement(connection);
    if (!changed) return fail(orchestration_sqlite_error(context, changed.error()));
    return *changed;
  });
}

}  // namespace

Result<void> complete_command_execution(storage::Database& database, std::string_view request_hash,
                                        const json::Value& result, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(request_hash, "requestHash"));
  // Encoded before the lock is taken, so a result that cannot be encoded leaves the row reserved
  // and does not hold up other store users.
  QZ_TRY(const std::string result_text, encode_json_column(result, "command gate result"));
  const std::int64_t now = time::unix_millis(clock);
  QZ_TRY(const std::int64_t changed,
         changed_rows(database, "Lock command execution completion failed", "Complete durable command execution failed",
                      [&](storage::Connection& connection) {
                        return storage::execute_sql_with_params(
                            connection,
                            "UPDATE orchestration_command_executions SET status = 'completed', result_json = ?1, "
                            "completed_at = ?2 WHERE request_hash = ?3 AND status = 'reserved'",
                            result_text, now, request_hash);
                      }));
  // Zero rows covers both an unknown hash and a row already completed or failed; the two are not
  // told apart. A second completion therefore gets this error and the first result stays.
  if (changed != 1) {
    return fail(invalid_orchestration_request("command execution reservation is no longer pending completion"));
  }
  return {};
}

// The counterpart of completion under the same reserved guard: whichever of the two updates runs
// first wins, and the other gets an error. The message must not be blank, since a later request
// for the same hash quotes it as the reason for refusal.
Result<void> record_command_execution_failure(storage::Database& database, std::string_view request_hash,
                                              std::string_view error_message, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(request_hash, "requestHash"));
  QZ_TRY_VOID(require_orchestration_field(error_message, "errorMessage"));
  const std::int64_t now = time::unix_millis(clock);
  QZ_TRY(const std::int64_t changed,
         changed_rows(database, "Lock command execution failure failed", "Fail durable command execution failed",
                      [&](storage::Connection& connection) {
                        return storage::execute_sql_with_params(
                            connection,
                            "UPDATE orchestration_command_executions SET status = 'failed', error_message = ?1, "
                            "completed_at = ?2 WHERE request_hash = ?3 AND status = 'reserved'",
                            error_message, now, request_hash);
                      }));
  if (changed != 1) {
    return fail(invalid_orchestration_request("command execution reservation is no longer pending failure"));
  }
  return {};
}

Result<std::optional<std::int64_t>> fence_command_gate(storage::Database& database, std::string_view run_id,
                                                       std::string_view step_id, std::int64_t attempt,
                                                       const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  // Attempts count from 1, so 0 and negative numbers are refused before the database is touched.
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // A deferred SQLite transaction takes no write lock until something writes, so checks that only
  // read do not compete for it, yet they still see one consistent state.
  static constexpr StoreContexts kContexts{.lock = "Lock orchestration command gate fence failed",
                                           .begin = "Begin orchestration command gate fence failed",
                                           .commit = "Commit orchestration command gate fence failed",
                                           .mode = storage::Transaction::Mode::kDeferred};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return admit_command_gate(connection, run_id, step_id, attempt, clock);
  });
}

// Calls the overload that takes a connection, not itself; this one only adds the store lock.
Result<std::vector<ReservedCommandExecution>> list_reserved_command_executions(storage::Database& database) {
  return with_store_lock(database, "Lock reserved command execution lookup failed",
                         [](storage::Connection& connection) { return list_reserved_command_executions(connection); });
}

// Matches the execution id as well as the hash, so recovery ends only the execution it examined.
// If that execution completes between being listed and this call, the update changes zero rows,
// the answer is false and the stored result stays.
Result<bool> fail_interrupted_command_execution(storage::Database& database, std::string_view request_hash,
                                                std::string_view execution_id, std::string_view error_message,
                                                const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(request_hash, "requestHash"));
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(error_message, "errorMessage"));
  QZ_TRY(const std::int64_t changed,
         changed_rows(database, "Lock exact interrupted command execution failed",
                      "Fail exact interrupted command execution failed", [&](storage::Connection& connection) {
                        return storage::execute_sql_with_params(
                            connection,
                            "UPDATE orchestration_command_executions SET status = 'failed', error_message = ?1, "
                            "completed_at = ?2 WHERE request_hash = ?3 AND execution_id = ?4 AND status = 'reserved'",
                            error_message, time::unix_millis(clock), request_hash, execution_id);
                      }));
  return changed == 1;
}

}  // namespace qz::orchestration
