/*
 * Answers questions about one row of the orchestration and session tables, such as a reserved
 * review, a request hash or a session's status. Most functions hand SQL, a decoder and bound
 * values to cached_lookup, which prepares through the connection's cache and reports a missing row
 * as absence. The budget admission time goes its own way because there a missing row is an error.
 * Errors leave here without a context sentence, unlike those of the list queries. The two
 * reserved-review lookups share one select list and one decoder, which must stay in step.
 */
#include "orchestration/records/store_lookups.hpp"

#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace store_lookups_detail {

// T is deduced from the decoder, passed as a plain function pointer. Args fill ?1 onwards in the
// order given, and a prepare failure is returned as it is.
template <class T, class... Args>
RowLookup<T> cached_lookup(storage::Connection& connection, std::string_view sql,
                           Result<T, storage::SqlError> (*decode)(const storage::Row&), const Args&... args) {
  QZ_TRY(auto statement, connection.prepare_cached(sql));
  return storage::query_optional_row(*statement, decode, args...);
}

Result<std::string, storage::SqlError> first_text(const storage::Row& row) { return row.text(0); }

// Ends in "WHERE " so that a condition can be appended directly. The column order is the one
// decode_reserved_review reads by position.
constexpr std::string_view kReservedReviewColumns =
    "SELECT execution_id, run_id, step_id, attempt, session_id, created_at, dispatched_at "
    "FROM orchestration_review_executions WHERE ";

Result<ReservedReviewExecution, storage::SqlError> decode_reserved_review(const storage::Row& row) {
  return decode_record<ReservedReviewExecution, std::string, std::string, std::string, std::int64_t, std::string,
                       std::int64_t, std::optional<std::int64_t>>(row);
}

}  // namespace store_lookups_detail

// Keeps three outcomes apart: a stored 1700 returns 1700, a NULL column returns an empty optional,
// and an unknown id fails. Going through the optional-row path would add a second layer of absence
// to the NULL case.
Result<std::optional<std::int64_t>, storage::SqlError> read_budget_admission_time(storage::Connection& connection,
                                                                                  std::string_view attempt_row_id) {
  QZ_TRY(auto statement,
         connection.prepare_cached("SELECT budget_admitted_at FROM orchestration_step_attempts WHERE id = ?1"));
  return storage::query_one_row(
      *statement, [](const storage::Row& row) { return row.optional_int64(0); }, attempt_row_id);
}

RowLookup<ReservedReviewExecution> find_reserved_review_execution(storage::Connection& connection,
                                                                  const ReviewBinding& binding) {
  // Joined once, on the first call, and kept for the life of the program. The seven arguments
  // below must follow ?1 to ?7; several are strings, so a swap would simply match nothing or the
  // wrong row.
  static const std::string sql = std::string(store_lookups_detail::kReservedReviewColumns) +
                                 "run_id = ?1 AND step_id = ?2 AND attempt = ?3 AND gate_id = ?4 AND source_sha = ?5 "
                                 "AND target_sha = ?6 AND target_branch = ?7 AND status = 'reserved'";
  return store_lookups_detail::cached_lookup(
      connection, sql, store_lookups_detail::decode_reserved_review, binding.attempt.run_id, binding.attempt.step_id,
      binding.attempt.attempt, binding.gate_id, binding.source_sha, binding.target_sha, binding.target_branch);
}

// Has no ORDER BY, so if a session had several reserved reviews, which one is returned would be
// unspecified.
RowLookup<ReservedReviewExecution> find_reserved_review_execution_for_session(storage::Connection& connection,
                                                                              std::string_view session_id) {
  static const std::string sql =
      std::string(store_lookups_detail::kReservedReviewColumns) + "session_id = ?1 AND status = 'reserved'";
  return store_lookups_detail::cached_lookup(connection, sql, store_lookups_detail::decode_reserved_review, session_id);
}

RowLookup<std::string> read_start_request_hash(storage::Connection& connection, std::string_view run_id) {
  return store_lookups_detail::cached_lookup(connection,
                                             "SELECT request_hash FROM orchestration_start_requests WHERE run_id = ?1",
                                             store_lookups_detail::first_text, run_id);
}

// Sorting by descending seq makes the first row the newest: with events at seq 3 and 8, the
// payload of 8 is returned.
RowLookup<std::string> read_last_budget_exhaustion_payload(storage::Connection& connection, std::string_view run_id) {
  return store_lookups_detail::cached_lookup(connection,
                                             "SELECT payload_json FROM orchestration_events WHERE run_id = ?1 "
                                             "AND event_type = 'run.budget_exhausted' ORDER BY seq DESC LIMIT 1",
                                             store_lookups_detail::first_text, run_id);
}

RowLookup<std::string> find_unsettled_managed_session(storage::Connection& connection, const AttemptKey& key,
                                                      std::string_view purpose) {
  return store_lookups_detail::cached_lookup(
      connection,
      "SELECT session_id FROM orchestration_managed_sessions WHERE run_id = ?1 AND step_id = ?2 AND attempt = ?3 "
      "AND purpose = ?4 AND settled_at IS NULL",
      store_lookups_detail::first_text, key.run_id, key.step_id, key.attempt, purpose);
}

RowLookup<std::string> read_session_status(storage::Connection& connection, std::string_view session_id) {
  return store_lookups_detail::cached_lookup(connection, "SELECT status FROM sessions WHERE id = ?1",
                                             store_lookups_detail::first_text, session_id);
}

// Complements find_unsettled_managed_session by requiring a set settled_at. Here the session id
// takes ?1, so the key's parts start at ?2 instead of ?1.
RowLookup<std::string> read_settled_session_purpose(storage::Connection& connection, std::string_view session_id,
                                                    const AttemptKey& key) {
  return store_lookups_detail::cached_lookup(
      connection,
      "SELECT purpose FROM orchestration_managed_sessions WHERE session_id = ?1 AND run_id = ?2 AND step_id = ?3 "
      "AND attempt = ?4 AND settled_at IS NOT NULL",
      store_lookups_detail::first_text, session_id, key.run_id, key.step_id, key.attempt);
}

}  // namespace qz::orchestration
