/*
 * Answers point lookups, existence checks and counts over the orchestration tables and sessions
 * with fixed SELECT statements; nothing here writes. The lookups name a tuple type, and the shared
 * helper runs the query and decodes the row by position, so a select list and its row type must
 * change together. A missing row is an empty optional there, distinct from a SQL or decode error.
 * The existence checks and counts instead use queries that yield a row even when nothing matches.
 */
#include "orchestration/records/row_reads.hpp"

#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace row_reads_detail {

template <class Row>
struct TupleDecoder;
// Unpacks the tuple's element types to drive decode_columns: element 0 reads column 0, and so on.
// A row type therefore states both the number and the kinds of the columns its query must select.
template <class... Ts>
struct TupleDecoder<std::tuple<Ts...>> {
  static Result<std::tuple<Ts...>, storage::SqlError> decode(const storage::Row& row) {
    return decode_columns<Ts...>(row);
  }
};

// Binds args to ?1, ?2 and so on in the order given, so the argument order at each call must
// follow the placeholder numbers in its SQL.
template <class Row, class... Args>
RowLookup<Row> lookup(storage::Connection& connection, std::string_view sql, const Args&... args) {
  return storage::query_optional_row(connection, sql, TupleDecoder<Row>::decode, args...);
}

// Expects sql to be a SELECT EXISTS, which yields one row holding 0 or 1 even without a match, so
// query_one_value does not meet a missing row.
template <class... Args>
Result<bool, storage::SqlError> exists(storage::Connection& connection, std::string_view sql, const Args&... args) {
  QZ_TRY(std::int64_t found, storage::query_one_value(connection, sql, &storage::Row::int64, args...));
  return found != 0;
}

// Starts with a space because it is appended straight after a select list. It uses up ?1 to ?3, so
// a condition added behind it begins at ?4, as in the session readers.
constexpr std::string_view kAttestationFilter =
    " FROM orchestration_agent_terminal_attestations WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3";

}  // namespace row_reads_detail

using row_reads_detail::lookup;

RowLookup<MergeIntentRow> read_merge_intent(storage::Connection& connection, const AttemptKey& key) {
  return lookup<MergeIntentRow>(connection,
                                "SELECT operation_key, source_branch, target_branch, source_sha, target_sha, status, "
                                "result_json FROM orchestration_merge_operations "
                                "WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3",
                                key.run_id, key.step_id, key.attempt);
}

// Adds the attempt's session id to its merge operation; node_id in the attempts table corresponds
// to step_id in the merge table. Because of the inner join, a merge with no matching attempt row
// is reported as no row.
RowLookup<ManagedMergeProofRow> read_managed_merge_proof(storage::Connection& connection, const AttemptKey& key) {
  return lookup<ManagedMergeProofRow>(
      connection,
      "SELECT merge.source_branch, merge.source_sha, merge.target_branch, merge.target_sha, merge.status, "
      "merge.result_json, attempt_row.session_id FROM orchestration_merge_operations AS merge "
      "JOIN orchestration_step_attempts AS attempt_row ON attempt_row.run_id = merge.run_id "
      "AND attempt_row.node_id = merge.step_id AND attempt_row.attempt = merge.attempt "
      "WHERE merge.run_id = ?1 AND merge.step_id = ?2 AND merge.attempt = ?3",
      key.run_id, key.step_id, key.attempt);
}

RowLookup<AttemptTerminalAttestationRow> read_attempt_terminal_attestation(storage::Connection& connection,
                                                                           const AttemptKey& key) {
  static const std::string sql = std::string(
                                     "SELECT session_id, outcome, output_json, error_message, cost_usd, "
                                     "cost_usd_known, input_tokens, output_tokens") +
                                 std::string(row_reads_detail::kAttestationFilter);
  return lookup<AttemptTerminalAttestationRow>(connection, sql, key.run_id, key.step_id, key.attempt);
}

// An attestation recorded for the same attempt by another session counts as no row here, since the
// session id is part of the filter.
RowLookup<SessionTerminalAttestationRow> read_session_terminal_attestation(storage::Connection& connection,
                                                                           const AttemptKey& key,
                                                                           std::string_view session_id) {
  static const std::string sql =
      "SELECT outcome, output_json, error_message, cost_usd, cost_usd_known, input_tokens, output_tokens" +
      std::string(row_reads_detail::kAttestationFilter) + " AND session_id = ?4";
  return lookup<SessionTerminalAttestationRow>(connection, sql, key.run_id, key.step_id, key.attempt, session_id);
}

// Leaves out error_message, which moves cost_usd from column 3 to column 2 compared with
// read_session_terminal_attestation, so the two row types are not interchangeable.
RowLookup<SessionTerminalUsageRow> read_session_terminal_usage(storage::Connection& connection, const AttemptKey& key,
                                                               std::string_view session_id) {
  static const std::string sql = "SELECT outcome, output_json, cost_usd, cost_usd_known, input_tokens, output_tokens" +
                                 std::string(row_reads_detail::kAttestationFilter) + " AND session_id = ?4";
  return lookup<SessionTerminalUsageRow>(connection, sql, key.run_id, key.step_id, key.attempt, session_id);
}

RowLookup<SessionWorkspaceRow> read_session_workspace(storage::Connection& connection, std::string_view session_id) {
  return lookup<SessionWorkspaceRow>(
      connection, "SELECT project_path, isolation, worktree_path, branch, status FROM sessions WHERE id = ?1",
      session_id);
}

// Tells three cases apart: an empty optional for an unknown session, false for one with another
// status, true for a closed one.
RowLookup<bool> read_session_closed(storage::Connection& connection, std::string_view session_id) {
  // SQLite evaluates the comparison to 0 or 1, which decodes as a flag. The one-element tuple is
  // needed because TupleDecoder is defined only for tuples.
  QZ_TRY(auto row,
         lookup<std::tuple<bool>>(connection, "SELECT status = 'closed' FROM sessions WHERE id = ?1", session_id));
  if (!row) return std::optional<bool>{};
  return std::optional<bool>{std::get<0>(*row)};
}

// All seven parts of the binding must match, so a review of the same attempt and gate at another
// source or target commit is not found.
RowLookup<ReviewExecutionByBindingRow> read_review_execution_by_binding(storage::Connection& connection,
                                                                        const ReviewBinding& binding) {
  return lookup<ReviewExecutionByBindingRow>(
      connection,
      "SELECT execution_id, status, result_json, error_message FROM orchestration_review_executions "
      "WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND gate_id = ?4 AND source_sha = ?5 "
      "AND target_sha = ?6 AND target_branch = ?7",
      binding.attempt.run_id, binding.attempt.step_id, binding.attempt.attempt, binding.gate_id, binding.source_sha,
      binding.target_sha, binding.target_branch);
}

// Finds the execution only while it is still reserved and only for the session it names; once the
// status changes, the same ids give no row.
RowLookup<ReservedReviewDispatchRow> read_reserved_review_dispatch(storage::Connection& connection,
                                                                   std::string_view execution_id,
                                                                   std::string_view session_id) {
  return lookup<ReservedReviewDispatchRow>(
      connection,
      "SELECT run_id, step_id, attempt, gate_id FROM orchestration_review_executions "
      "WHERE execution_id = ?1 AND session_id = ?2 AND status = 'reserved'",
      execution_id, session_id);
}

// Unlike read_reserved_review_dispatch, this matches in any status and returns the status for the
// caller to judge.
RowLookup<ReviewExecutionOwnerRow> read_review_execution_owner(storage::Connection& connection,
                                                               std::string_view execution_id,
                                                               std::string_view session_id) {
  return lookup<ReviewExecutionOwnerRow>(connection,
                                         "SELECT run_id, step_id, attempt, status, created_at FROM "
                                         "orchestration_review_executions WHERE execution_id = ?1 AND session_id = ?2",
                                         execution_id, session_id);
}

RowLookup<ReviewExecutionResultRow> read_review_execution_result(storage::Connection& connection,
                                                                 std::string_view execution_id,
                                                                 std::string_view session_id) {
  return lookup<ReviewExecutionResultRow>(
      connection,
      "SELECT status, result_json FROM orchestration_review_executions WHERE execution_id = ?1 AND session_id = ?2",
      execution_id, session_id);
}

RowLookup<ManagedSessionRow> read_managed_session(storage::Connection& connection, std::string_view session_id) {
  return lookup<ManagedSessionRow>(connection,
                                   "SELECT run_id, step_id, attempt, purpose, settled_at FROM "
                                   "orchestration_managed_sessions WHERE session_id = ?1",
                                   session_id);
}

RowLookup<CommandExecutionRow> read_command_execution(storage::Connection& connection, std::string_view request_hash) {
  return lookup<CommandExecutionRow>(
      connection,
      "SELECT status, result_json, error_message FROM orchestration_command_executions WHERE request_hash = ?1",
      request_hash);
}

RowLookup<DefinitionPlanRow> read_definition_plan(storage::Connection& connection, std::string_view definition_id) {
  return lookup<DefinitionPlanRow>(connection, "SELECT version, plan_json FROM orchestration_definitions WHERE id = ?1",
                                   definition_id);
}

Result<RunDurableEffectsRow, storage::SqlError> count_run_durable_effects(storage::Connection& connection,
                                                                          std::string_view run_id) {
  // Three scalar subqueries form one row, so the counts come from a single statement and one view
  // of the database. COUNT gives 0 when nothing matches, so an unknown run still yields a row, as
  // query_one_row needs.
  return storage::query_one_row(
      connection,
      "SELECT (SELECT COUNT(*) FROM orchestration_managed_sessions WHERE run_id = ?1 AND settled_at IS NULL), "
      "(SELECT COUNT(*) FROM orchestration_command_executions WHERE run_id = ?1 AND status = 'reserved'), "
      "(SELECT COUNT(*) FROM orchestration_review_executions WHERE run_id = ?1 AND status = 'reserved')",
      row_reads_detail::TupleDecoder<RunDurableEffectsRow>::decode, run_id);
}

// Counts steps whose newest attempt is neither succeeded nor skipped. With step a at attempts 1
// failed and 2 succeeded, and step b at attempt 1 running, the result is 1, because a's first
// attempt is superseded. A step without an attempt row is not counted, so 0 does not prove that
// each planned step ran.
Result<std::int64_t, storage::SqlError> count_unfinished_latest_attempts(storage::Connection& connection,
                                                                         std::string_view run_id) {
  return storage::query_one_value(
      connection,
      "SELECT COUNT(*) FROM orchestration_step_attempts AS attempt WHERE attempt.run_id = ?1 "
      "AND attempt.attempt = (SELECT MAX(latest.attempt) FROM orchestration_step_attempts AS latest "
      "WHERE latest.run_id = attempt.run_id AND latest.node_id = attempt.node_id) "
      "AND attempt.status NOT IN ('succeeded', 'skipped')",
      &storage::Row::int64, run_id);
}

// session_id is bound first, so the attempt key takes ?2 to ?4 here rather than ?1 to ?3. A
// session with another purpose gives false.
Result<bool, storage::SqlError> managed_agent_turn_exists(storage::Connection& connection, std::string_view session_id,
                                                          const AttemptKey& key) {
  return row_reads_detail::exists(connection,
                                  "SELECT EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1 "
                                  "AND run_id = ?2 AND step_id = ?3 AND attempt = ?4 AND purpose = 'agent_turn')",
                                  session_id, key.run_id, key.step_id, key.attempt);
}

// True whatever the status of the merge operation; read_merge_intent returns the status itself.
Result<bool, storage::SqlError> merge_operation_exists(storage::Connection& connection, const AttemptKey& key) {
  return row_reads_detail::exists(connection,
                                  "SELECT EXISTS (SELECT 1 FROM orchestration_merge_operations WHERE run_id = ?1 "
                                  "AND step_id = ?2 AND attempt = ?3)",
                                  key.run_id, key.step_id, key.attempt);
}

}  // namespace qz::orchestration
