/*
 * Reads one run, or one step attempt, by key through statements cached on the caller's connection.
 * Both reads follow the same path: prepare, query for an optional row, then turn absence into an
 * invalid request. SQLite errors from preparing and from querying get the same lead text, so a
 * caller can't tell the two stages apart by it.
 */
#include "orchestration/records/run_reads.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace run_reads_detail {

// Fixed texts, so each read is prepared once per connection and then taken
// from its statement cache.
const std::string& run_by_id_sql() {
  // Built on the first call and then shared, so later calls pass the same text to the statement
  // cache.
  static const std::string sql = fmt::format("SELECT {} FROM orchestration_runs WHERE id = ?1", kRunColumns);
  return sql;
}
const std::string& exact_attempt_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts\n             "
      "WHERE run_id = ?1 AND node_id = ?2 AND attempt = ?3",
      kStepAttemptColumns);
  return sql;
}
// Sorting by attempt downwards and keeping one row picks the highest number: with attempts 1, 2
// and 3 stored, it returns 3.
const std::string& latest_attempt_sql() {
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts\n             "
      "WHERE run_id = ?1 AND node_id = ?2 ORDER BY attempt DESC LIMIT 1",
      kStepAttemptColumns);
  return sql;
}

}  // namespace run_reads_detail

Result<OrchestrationRun> read_orchestration_run(storage::Connection& connection, std::string_view run_id) {
  constexpr std::string_view kLead = "Read orchestration run failed: ";
  QZ_TRY(auto statement, storage::with_context(connection.prepare_cached(run_reads_detail::run_by_id_sql()), kLead));
  QZ_TRY(auto run, storage::with_context(storage::query_optional_row(*statement, decode_run_row, run_id), kLead));
  if (!run) return fail(invalid_orchestration_request(fmt::format("run {} does not exist", run_id)));
  return std::move(*run);
}

Result<OrchestrationStepAttempt> read_step_attempt(storage::Connection& connection, std::string_view run_id,
                                                   std::string_view step_id, AttemptSelector which) {
  constexpr std::string_view kLead = "Read orchestration step failed: ";
  const std::string& sql = which.exact ? run_reads_detail::exact_attempt_sql() : run_reads_detail::latest_attempt_sql();
  QZ_TRY(auto statement, storage::with_context(connection.prepare_cached(sql), kLead));
  // The number of bound values must match the chosen SQL: three for the exact text, two for the
  // latest, which has no ?3.
  Result<std::optional<OrchestrationStepAttempt>, storage::SqlError> found =
      which.exact ? storage::query_optional_row(*statement, decode_step_attempt_row, run_id, step_id, which.attempt)
                  : storage::query_optional_row(*statement, decode_step_attempt_row, run_id, step_id);
  QZ_TRY(auto step, storage::with_context(std::move(found), kLead));
  if (!step) {
    // The message names an attempt only if one was asked for: "step a attempt 2 does not exist in
    // run r", otherwise "step a does not exist in run r".
    const std::string suffix = which.exact ? fmt::format(" attempt {}", which.attempt) : std::string();
    return fail(
        invalid_orchestration_request(fmt::format("step {}{} does not exist in run {}", step_id, suffix, run_id)));
  }
  return std::move(*step);
}

}  // namespace qz::orchestration
