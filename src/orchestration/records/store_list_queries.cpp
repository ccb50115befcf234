/*
 * Runs the orchestration store's multi-row SELECTs and turns their rows into vectors of plain
 * records, or in one case a set of ids. A public function supplies its SQL text, three error
 * sentences, a row decoder and the values to bind; cached_list prepares the statement on the
 * caller's connection, steps it and collects the decoded rows. Bound values fill ?1, ?2 and so on
 * in argument order, and the decoder's type list follows the select list, so SQL, type list,
 * record fields and arguments have to change together. No state is kept here between calls; only
 * the connection's statement cache outlives one. An empty result is a success with an empty
 * container, not an error.
 */
#include "orchestration/records/store_list_queries.hpp"

#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace store_list_queries_detail {

using storage::ListSentences;
using Text = std::string;
using OptionalInteger = std::optional<std::int64_t>;

// Shared path of the lists below. The element type is deduced from what the mapper yields, so a
// decode_record instance gives a vector of records and first_text a vector of strings. The args
// are bound in the order given, which makes their order part of the contract with the placeholders
// in sql.
template <class Map, class... Args>
auto cached_list(storage::Connection& connection, std::string_view sql, const ListSentences& sentences, Map&& map,
                 const Args&... args) -> Result<std::vector<storage::query_detail::MappedValue<Map>>> {
  // A failure to prepare returns here, prefixed with the prepare sentence, before a row is read.
  // The read and decode sentences travel on with the whole set to the stepping call.
  QZ_TRY(auto statement, storage::with_context(connection.prepare_cached(sql), sentences.prepare));
  return storage::query_list_with_capacity(*statement, sentences, 0, std::forward<Map>(map), args...);
}

// Mapper for the one-column selects. It reads index 0, so a column added in front of the wanted
// one would silently change what those lists return.
Result<std::string, storage::SqlError> first_text(const storage::Row& row) { return row.text(0); }

}  // namespace store_list_queries_detail

// The subquery keeps only a node's highest attempt, and the status test applies to that one. With
// attempt 1 failed and attempt 2 completed the node gives no row, because attempt 1 is not the
// maximum and attempt 2 has the wrong status. The join also matches on attempt, so an attestation
// for attempt 1 does not vouch for a failed attempt 2.
Result<std::vector<TerminalAccountingOwner>> list_terminal_accounting_owners(storage::Connection& connection,
                                                                             std::string_view run_id) {
  // The sentences end in ": " because the cause is appended straight after them.
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 terminal accounting owners failed: ", "Read V2 terminal accounting owners failed: ",
      "Decode V2 terminal accounting owners failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT attempt_row.node_id, attempt_row.attempt FROM orchestration_step_attempts AS attempt_row "
      "JOIN orchestration_agent_terminal_attestations AS attestation ON attestation.run_id = attempt_row.run_id "
      "AND attestation.step_id = attempt_row.node_id AND attestation.attempt = attempt_row.attempt "
      "WHERE attempt_row.run_id = ?1 AND attempt_row.status IN ('failed', 'cancelled') "
      "AND attempt_row.attempt = (SELECT MAX(latest.attempt) FROM orchestration_step_attempts AS latest "
      "WHERE latest.run_id = attempt_row.run_id AND latest.node_id = attempt_row.node_id) "
      "ORDER BY attempt_row.node_id ASC",
      kSentences, decode_record<TerminalAccountingOwner, store_list_queries_detail::Text, std::int64_t>, run_id);
}

// Status is selected but not filtered, so finished executions count towards the limit of two as
// well as open ones. The execution id breaks ties in creation time, which keeps the chosen pair
// stable: for c created at 10 and a and b both at 20, the result is c, a. A caller that gets two
// rows knows the session is ambiguous, not that exactly two executions exist.
Result<std::vector<SessionReviewExecution>> find_review_executions_for_session(storage::Connection& connection,
                                                                               std::string_view session_id) {
  static constexpr storage::ListSentences kSentences{"Prepare private review cancellation execution lookup failed: ",
                                                     "Read private review cancellation execution lookup failed: ",
                                                     "Decode private review cancellation execution lookup failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT execution_id, run_id, step_id, attempt, status, result_json, dispatched_at "
      "FROM orchestration_review_executions WHERE session_id = ?1 ORDER BY created_at, execution_id LIMIT 2",
      kSentences,
      decode_record<SessionReviewExecution, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, std::int64_t, store_list_queries_detail::Text, OptionalText,
                    store_list_queries_detail::OptionalInteger>,
      session_id);
}

// Not limited to a run: reserved reviews of the whole database come back, oldest first. Rows with
// and without a dispatch time are both included, and the caller tells them apart by dispatched_at.
// The seven columns and their order are the same as in the reserved-review lookups of
// store_lookups.cpp, which fill the same record, so a change to ReservedReviewExecution touches
// both places.
Result<std::vector<ReservedReviewExecution>> list_reserved_review_executions(storage::Connection& connection) {
  static constexpr storage::ListSentences kSentences{
      "Prepare reserved review execution list failed: ", "Read reserved review execution list failed: ",
      "Decode reserved review execution list failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT execution_id, run_id, step_id, attempt, session_id, created_at, dispatched_at "
      "FROM orchestration_review_executions WHERE status = 'reserved' ORDER BY created_at, execution_id",
      kSentences,
      decode_record<ReservedReviewExecution, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, std::int64_t, store_list_queries_detail::Text, std::int64_t,
                    store_list_queries_detail::OptionalInteger>);
}

// Also spans all runs. The request hash comes first in both the select list and the record, ahead
// of the execution id; since the first four columns are all text, swapping two of them would still
// decode but put values in the wrong fields. The hash is also the tie-breaker for equal creation
// times.
Result<std::vector<ReservedCommandExecution>> list_reserved_command_executions(storage::Connection& connection) {
  static constexpr storage::ListSentences kSentences{
      "Prepare reserved command execution lookup failed: ", "Read reserved command execution lookup failed: ",
      "Decode reserved command execution lookup failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT request_hash, execution_id, run_id, step_id, attempt FROM orchestration_command_executions "
      "WHERE status = 'reserved' ORDER BY created_at, request_hash",
      kSentences,
      decode_record<ReservedCommandExecution, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, store_list_queries_detail::Text, std::int64_t>);
}

// Starts from the markers and joins sessions with a LEFT JOIN, so an unsettled marker whose
// session row is gone is still listed, with its five session fields absent; an inner join would
// hide it. When the session row exists, session fields can still be absent one by one if their
// column is NULL. The marker's own columns are decoded as required values.
Result<std::vector<UnsettledManagedSession>> list_unsettled_managed_sessions(storage::Connection& connection,
                                                                             std::string_view run_id) {
  static constexpr storage::ListSentences kSentences{"Prepare active managed session recovery lookup failed: ",
                                                     "Query active managed session recovery lookup failed: ",
                                                     "Decode active managed session recovery lookup failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT marker.session_id, marker.run_id, marker.step_id, marker.attempt, marker.purpose, session.status, "
      "session.cli_session_id, session.model, CASE WHEN session.id IS NULL THEN NULL ELSE session.was_open END, "
      "session.agent_id FROM orchestration_managed_sessions AS marker "
      "LEFT JOIN sessions AS session ON session.id = marker.session_id "
      "WHERE marker.run_id = ?1 AND marker.settled_at IS NULL ORDER BY marker.created_at, marker.session_id",
      kSentences,
      decode_record<UnsettledManagedSession, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, std::int64_t, store_list_queries_detail::Text, OptionalText,
                    OptionalText, OptionalText, std::optional<bool>, OptionalText>,
      run_id);
}

// The key's three parts bind to ?1, ?2 and ?3, so proofs of an earlier or later attempt of the
// same step never mix in. Executions still 'reserved' are left out; an empty list therefore means
// nothing has finished yet, not that nothing was started. Ties in creation time fall back to the
// request hash, giving a repeatable order.
Result<std::vector<CommandTerminalProofRow>> list_command_terminal_proofs(storage::Connection& connection,
                                                                          const AttemptKey& key) {
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 command terminal proofs failed: ", "Read V2 command terminal proofs failed: ",
      "Decode V2 command terminal proofs failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT binding_key, request_hash, status, result_json, error_message FROM orchestration_command_executions "
      "WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND status IN ('completed', 'failed') "
      "ORDER BY created_at ASC, request_hash ASC",
      kSentences,
      decode_record<CommandTerminalProofRow, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, OptionalText, OptionalText>,
      key.run_id, key.step_id, key.attempt);
}

// Filters like the command proofs, but carries the commits, target branch and gate the review was
// made for, so a caller can compare them with what it expects. A finished review with a NULL
// dispatch time is still returned and shows up as an absent dispatched_at.
Result<std::vector<ReviewTerminalProofRow>> list_review_terminal_proofs(storage::Connection& connection,
                                                                        const AttemptKey& key) {
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 review terminal proofs failed: ", "Read V2 review terminal proofs failed: ",
      "Decode V2 review terminal proofs failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT execution_id, gate_id, source_sha, target_sha, target_branch, status, result_json, error_message, "
      "dispatched_at FROM orchestration_review_executions WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 "
      "AND status IN ('completed', 'failed') ORDER BY created_at ASC, execution_id ASC",
      kSentences,
      decode_record<ReviewTerminalProofRow, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, OptionalText, OptionalText,
                    store_list_queries_detail::OptionalInteger>,
      key.run_id, key.step_id, key.attempt);
}

// COALESCE turns a NULL binding key or snapshot into an empty string, which lets both decode as
// required text; the caller can no longer tell NULL from a stored empty string. Pending approvals
// are excluded. Order follows the request time, not the decision: one requested at 100 and decided
// at 300 precedes one requested at 200 and decided at 250.
Result<std::vector<ApprovalTerminalProofRow>> list_approval_terminal_proofs(storage::Connection& connection,
                                                                            const AttemptKey& key) {
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 approval terminal proofs failed: ", "Read V2 approval terminal proofs failed: ",
      "Decode V2 approval terminal proofs failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT id, kind, COALESCE(binding_key, ''), COALESCE(snapshot_sha, ''), status, note, requested_at "
      "FROM orchestration_approvals WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 "
      "AND status IN ('approved', 'rejected', 'cancelled') ORDER BY requested_at ASC, id ASC",
      kSentences,
      decode_record<ApprovalTerminalProofRow, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    OptionalText, std::int64_t>,
      key.run_id, key.step_id, key.attempt);
}

// There is no ORDER BY and no DISTINCT: several verdicts for one attempt all come back, repeated
// texts included, and the position in the vector must not be read as age. The metadata is returned
// as raw text; parsing it is left to the caller.
Result<std::vector<std::string>> list_pre_merge_verdicts(storage::Connection& connection, const AttemptKey& key) {
  static constexpr storage::ListSentences kSentences{
      "Prepare merge-fence verdict read failed: ", "Read merge-fence verdicts failed: ",
      "Decode merge-fence verdict rows failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT metadata_json FROM orchestration_artifacts WHERE run_id = ?1 AND step_id = ?2 "
      "AND attempt = ?3 AND kind = 'pre_merge_verdict'",
      kSentences, store_list_queries_detail::first_text, key.run_id, key.step_id, key.attempt);
}

// Takes no bound values and covers the sessions of all projects. Status is returned but not
// filtered, so the caller decides which sessions still matter. The IS NOT NULL test is what allows
// worktree_path to be decoded as required text.
Result<std::vector<WorktreeSessionRow>> list_worktree_sessions(storage::Connection& connection) {
  static constexpr storage::ListSentences kSentences{
      "Prepare managed command workspace validation failed: ", "Read managed command workspace validation failed: ",
      "Decode managed command workspace validation failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT project_path, worktree_path, status FROM sessions WHERE isolation = 'worktree' "
      "AND worktree_path IS NOT NULL",
      kSentences,
      decode_record<WorktreeSessionRow, store_list_queries_detail::Text, store_list_queries_detail::Text,
                    store_list_queries_detail::Text>);
}

// ?2 is used twice: the approval must belong to the step and its binding key must equal that same
// step id, so three arguments fill four comparisons. NULL snapshots are dropped before the text
// decoder sees them. Approvals for snapshots b, a and b give a, b.
Result<std::vector<std::string>> list_tool_approval_snapshots(storage::Connection& connection, const AttemptKey& key) {
  static constexpr storage::ListSentences kSentences{
      "Prepare standalone command proof read failed: ", "Read standalone command proofs failed: ",
      "Decode standalone command proofs failed: "};
  return store_list_queries_detail::cached_list(
      connection,
      "SELECT DISTINCT snapshot_sha FROM orchestration_approvals WHERE run_id = ?1 AND step_id = ?2 "
      "AND attempt = ?3 AND kind = 'tool' AND binding_key = ?2 AND status = 'approved' "
      "AND snapshot_sha IS NOT NULL ORDER BY snapshot_sha ASC",
      kSentences, store_list_queries_detail::first_text, key.run_id, key.step_id, key.attempt);
}

// Attempts count whatever their status, so a node appears as soon as it has one row, and a node
// with attempts 1, 2 and 3 appears once. A run without attempts yields an empty set.
Result<std::set<std::string>> collect_durable_step_ids(storage::Connection& connection, std::string_view run_id) {
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 terminal node audit failed: ", "Read V2 terminal node audit failed: ",
      "Decode V2 terminal node audit failed: "};
  QZ_TRY(std::vector<std::string> ids,
         store_list_queries_detail::cached_list(
             connection, "SELECT DISTINCT node_id FROM orchestration_step_attempts WHERE run_id = ?1", kSentences,
             store_list_queries_detail::first_text, run_id));
  // The strings are moved out of the vector, which is local and not used again. The set supplies
  // the ordering that the query does not ask for.
  return std::set<std::string>(std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end()));
}

}  // namespace qz::orchestration
