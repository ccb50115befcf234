/*
 * Ends a private review from outside, either because it went stale or because it is being
 * cancelled. Two tables have to agree: the execution row in orchestration_review_executions and
 * the session's marker in orchestration_managed_sessions. Both paths read the execution first,
 * compare run, step and attempt with the marker, then fail the execution and settle the marker in
 * one transaction. Recovery answers false when there is nothing to recover, while cancellation can
 * be repeated and also settles the marker of a review that had already ended.
 */
#include "orchestration/store/review_recovery.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

struct ReviewMarker {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;
  bool settled = false;
};

Result<ReviewMarker, storage::SqlError> decode_marker(const storage::Row& row) {
  ReviewMarker out;
  QZ_TRY(out.run_id, row.text(0));
  QZ_TRY(out.step_id, row.text(1));
  QZ_TRY(out.attempt, row.int64(2));
  QZ_TRY(out.purpose, row.text(3));
  QZ_TRY(out.settled, row.boolean(4));
  return out;
}

// An absent marker is an empty optional, not an error, because the two callers refuse it with
// texts of their own; context names the caller's step when the SQL fails.
Result<std::optional<ReviewMarker>> read_review_marker(storage::Connection& connection, std::string_view session_id,
                                                       std::string_view context) {
  auto marker = storage::query_optional_row(connection,
                                            "SELECT run_id, step_id, attempt, purpose, settled_at IS NOT NULL FROM "
                                            "orchestration_managed_sessions WHERE session_id = ?1",
                                            decode_marker, session_id);
  if (!marker) return fail(orchestration_sqlite_error(context, marker.error()));
  return std::move(*marker);
}

// The WHERE clause asks for the exact owner, the private_review purpose and a marker not yet
// settled. Both callers have checked these already, so any count but 1 means the marker is not
// what they read, and that is an error rather than a quiet no.
Result<void> settle_review_marker(storage::Connection& connection, std::string_view session_id, std::string_view run_id,
                                  std::string_view step_id, std::int64_t attempt, std::int64_t now,
                                  std::string_view context) {
  auto settled = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_managed_sessions SET settled_at = ?1 WHERE session_id = ?2 AND run_id = ?3 AND step_id = "
      "?4 AND attempt = ?5 AND purpose = 'private_review' AND settled_at IS NULL",
      now, session_id, run_id, step_id, attempt);
  if (!settled) return fail(orchestration_sqlite_error(context, settled.error()));
  if (*settled != 1) {
    return fail(orchestration_error_with_text(context, fmt::format("expected one changed row, found {}", *settled)));
  }
  return {};
}

// One execution as both paths see it. The fields follow the column order of kOwnerColumns, which
// decode_owner_row reads by position, so a change in one needs the other two.
struct ReviewOwnerRow {
  std::string execution_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::int64_t> dispatched_at;
  std::int64_t created_at = 0;
};

Result<ReviewOwnerRow, storage::SqlError> decode_owner_row(const storage::Row& row) {
  ReviewOwnerRow out;
  QZ_TRY(out.execution_id, row.text(0));
  QZ_TRY(out.run_id, row.text(1));
  QZ_TRY(out.step_id, row.text(2));
  QZ_TRY(out.attempt, row.int64(3));
  QZ_TRY(out.status, row.text(4));
  QZ_TRY(out.result_json, row.optional_text(5));
  QZ_TRY(out.dispatched_at, row.optional_int64(6));
  QZ_TRY(out.created_at, row.int64(7));
  return out;
}

constexpr std::string_view kOwnerColumns =
    "SELECT execution_id, run_id, step_id, attempt, status, result_json, dispatched_at, created_at FROM "
    "orchestration_review_executions ";

// False means there is nothing to do: no such execution for the session, one that has ended, or
// one younger than the cutoff. An execution that is due but whose marker is absent, settled or
// owned by another attempt is an error, found before anything is written.
Result<bool> recover_review_in_transaction(storage::Connection& connection, std::string_view execution_id,
                                           std::string_view session_id, std::string_view error_message,
                                           std::optional<std::int64_t> cutoff, const time::Clock& clock) {
  static const std::string sql = std::string(kOwnerColumns) + "WHERE execution_id = ?1 AND session_id = ?2";
  auto row = storage::query_optional_row(connection, sql, decode_owner_row, execution_id, session_id);
  if (!row) return fail(orchestration_sqlite_error("Read stale review execution owner failed", row.error()));
  if (!row->has_value()) return false;
  const ReviewOwnerRow& e = **row;
  // The cutoff is inclusive: with 5000, a row created at 5000 is recovered and one created at 5001
  // is left alone. Without a cutoff the age does not matter. Testing before the marker is read
  // lets an ended review answer false even if its marker is gone.
  if (e.status != "reserved" || (cutoff && *cutoff < e.created_at)) return false;
  QZ_TRY(const std::optional<ReviewMarker> marker,
         read_review_marker(connection, session_id, "Read stale review managed marker failed"));
  if (!marker) {
    return fail(invalid_orchestration_request(
        fmt::format("stale review session {} has no durable managed marker", session_id)));
  }
  // An already settled marker is refused too: the execution is still reserved at this point, and a
  // settled marker beside it is a contradiction.
  if (marker->run_id != e.run_id || marker->step_id != e.step_id || marker->attempt != e.attempt ||
      marker->purpose != "private_review" || marker->settled) {
    return fail(invalid_orchestration_request(
        fmt::format("stale review session {} does not own the exact active private_review marker", session_id)));
  }
  const std::int64_t now = time::unix_millis(clock);
  // Repeats the status and cutoff tests in SQL, where ?5 is null when no cutoff was given, so the
  // write does not rest on the earlier read alone.
  auto failed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_review_executions SET status = 'failed', error_message = ?1, completed_at = ?2 WHERE "
      "execution_id = ?3 AND session_id = ?4 AND status = 'reserved' AND (?5 IS NULL OR created_at <= ?5)",
      error_message, now, execution_id, session_id, cutoff);
  if (!failed) return fail(orchestration_sqlite_error("Recover stale review execution failed", failed.error()));
  if (*failed == 0) return false;
  // Comes after the execution's update has changed a row, so a false answer leaves the marker
  // alone. It uses the same now, which makes completed_at and settled_at equal.
  QZ_TRY_VOID(settle_review_marker(connection, session_id, e.run_id, e.step_id, e.attempt, now,
                                   "Settle stale private review marker failed"));
  return true;
}

using Cancellation = std::optional<PrivateReviewCancellation>;

// Brings execution and marker to their final state and can be called again: the second call finds
// the marker settled, writes nothing and reports the stored status with failed_now false. The
// ownership checks all come before the first write.
Result<Cancellation> reconcile_review_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                                     std::string_view session_id, std::string_view run_id,
                                                     std::string_view step_id, std::int64_t attempt,
                                                     std::string_view error_message, const time::Clock& clock) {
  // Two rows are enough to notice that a session is bound to more than one execution, so no more
  // are fetched.
  static const std::string sql =
      std::string(kOwnerColumns) + "WHERE session_id = ?1 ORDER BY created_at, execution_id LIMIT 2";
  static constexpr storage::ListSentences kSentences{"Prepare private review cancellation execution lookup failed: ",
                                                     "Read private review cancellation execution lookup failed: ",
                                                     "Decode private review cancellation execution lookup failed: "};
  QZ_TRY(const std::vector<ReviewOwnerRow> rows,
         storage::query_list(connection, sql, kSentences, decode_owner_row, session_id));
  if (rows.size() > 1) {
    return fail(invalid_orchestration_request(
        fmt::format("private review session {} is bound to multiple durable executions", session_id)));
  }
  // No execution for the session is a normal outcome, answered with an empty optional; its marker
  // is neither read nor settled. The changed context names this case if the commit fails.
  if (rows.empty()) {
    commit.set_context("Commit empty private review cancellation reconciliation failed");
    return Cancellation{};
  }
  const ReviewOwnerRow& e = rows.front();
  if (e.run_id != run_id || e.step_id != step_id || e.attempt != attempt) {
    return fail(invalid_orchestration_request(
        fmt::format("private review session {} is not owned by {}/{}/{}", session_id, run_id, step_id, attempt)));
  }
  if (e.status == "completed" && !e.result_json) {
    return fail(invalid_orchestration_request(
        fmt::format("completed private review execution {} has no durable result", e.execution_id)));
  }
  if (e.status != "reserved" && e.status != "failed" && e.status != "completed") {
    return fail(invalid_orchestration_request(
        fmt::format("private review execution {} has unsupported status {}", e.execution_id, e.status)));
  }
  QZ_TRY(const std::optional<ReviewMarker> marker,
         read_review_marker(connection, session_id, "Read private review cancellation managed marker failed"));
  if (!marker) {
    return fail(invalid_orchestration_request(
        fmt::format("private review session {} has no durable managed marker", session_id)));
  }
  // settled is left out of this comparison, unlike in recovery, since a settled marker is how a
  // repeated call is recognised.
  if (marker->run_id != run_id || marker->step_id != step_id || marker->attempt != attempt ||
      marker->purpose != "private_review") {
    return fail(invalid_orchestration_request(
        fmt::format("private review session {} does not own the exact durable private_review marker", session_id)));
  }
  PrivateReviewCancellation answer{e.execution_id, e.status, e.dispatched_at, false};
  if (marker->settled) {
    // Both paths here fail the execution before they settle its marker, so this pair cannot be the
    // result of a finished cancellation.
    if (e.status == "reserved") {
      return fail(invalid_orchestration_request(
          fmt::format("private review session {} has a settled marker but a reserved execution", session_id)));
    }
    commit.set_context("Commit idempotent private review cancellation reconciliation failed");
    return Cancellation{answer};
  }
  const std::int64_t now = time::unix_millis(clock);
  // A review that had already completed or failed keeps its status, result and completed_at; just
  // its marker is settled below.
  if (e.status == "reserved") {
    constexpr std::string_view kFailContext = "Fail exact private review execution during cancellation failed";
    auto failed = storage::execute_sql_with_params(
        connection,
        "UPDATE orchestration_review_executions SET status = 'failed', error_message = ?1, completed_at = ?2 WHERE "
        "execution_id = ?3 AND session_id = ?4 AND run_id = ?5 AND step_id = ?6 AND attempt = ?7 AND status = "
        "'reserved'",
        error_message, now, e.execution_id, session_id, run_id, step_id, attempt);
    if (!failed) return fail(orchestration_sqlite_error(kFailContext, failed.error()));
    // Recovery takes 0 rows as false, but here the row was read as reserved in this same
    // transaction, so any count but 1 is an error.
    if (*failed != 1) {
      return fail(
          orchestration_error_with_text(kFailContext, fmt::format("expected one changed row, found {}", *failed)));
    }
    answer.status = "failed";
    answer.failed_now = true;
  }
  QZ_TRY_VOID(settle_review_marker(connection, session_id, run_id, step_id, attempt, now,
                                   "Settle exact private review marker during cancellation failed"));
  return Cancellation{answer};
}

}  // namespace

Result<std::vector<ReservedReviewExecution>> list_reserved_review_executions(storage::Database& database) {
  return with_store_lock(database, "Lock reserved review execution list failed",
                         [](storage::Connection& connection) { return list_reserved_review_executions(connection); });
}

// The cutoff is compared with created_at, not with the dispatch time, so an execution can be
// recovered whether or not its prompt was marked as sent.
Result<bool> recover_stale_review_execution(storage::Database& database, std::string_view execution_id,
                                            std::string_view session_id, std::string_view error_message,
                                            std::optional<std::int64_t> cutoff_ms, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(execution_id, "executionId"));
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(error_message, "errorMessage"));
  static constexpr StoreContexts kContexts{.lock = "Lock stale review execution recovery failed",
                                           .begin = "Begin stale review execution recovery failed",
                                           .commit = "Commit stale review recovery failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return recover_review_in_transaction(connection, execution_id, session_id, error_message, cutoff_ms, clock);
  });
}

// error_message has to pass its check even when the review has already ended and the text goes
// unused, because the outcome is not known before the transaction.
Result<std::optional<PrivateReviewCancellation>> reconcile_private_review_cancellation(
    storage::Database& database, std::string_view session_id, std::string_view run_id, std::string_view step_id,
    std::int64_t attempt, std::string_view error_message, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(session_id, "sessionId"));
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(error_message, "errorMessage"));
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  static constexpr StoreContexts kContexts{.lock = "Lock private review cancellation reconciliation failed",
                                           .begin = "Begin private review cancellation reconciliation failed",
                                           .commit = "Commit private review cancellation reconciliation failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    return reconcile_review_in_transaction(connection, commit, session_id, run_id, step_id, attempt, error_message,
                                           clock);
  });
}

}  // namespace qz::orchestration
