/*
 * Moves a run to a target status in one store transaction and hands back the stored row with the
 * events appended on the way. The body reads the run, settles replays and forbidden moves, gives
 * way to a merge, and for success checks the steps, all before its first write. An ending run then
 * has its approvals and open attempts closed, in that order, before its own row is updated and
 * read back. One timestamp, taken before the transaction, is passed to these writes and events.
 */
#include "orchestration/store/run_transition.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/store/merges_in_flight.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/completion_checks.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Looks at the latest attempt of each node, so an older failure does not block success. A node
// with attempt 1 failed and attempt 2 succeeded adds 0 to the count; with attempt 2 still pending
// it adds 1 and the run is refused. A latest attempt that failed or was cancelled counts as
// incomplete too.
Result<void> check_run_may_succeed(storage::Connection& connection, const OrchestrationRun& run) {
  QZ_TRY_VOID(audit_v2_run_success(connection, run));
  // The inner MAX is taken per run and node, because attempt numbers grow separately for each
  // node. A node without an attempt row adds nothing to this count.
  auto incomplete = storage::query_one_value(
      connection,
      "SELECT COUNT(*) FROM orchestration_step_attempts AS a WHERE a.run_id = ?1 AND a.attempt = (SELECT "
      "MAX(b.attempt) FROM orchestration_step_attempts AS b WHERE b.run_id = a.run_id AND b.node_id = a.node_id) "
      "AND a.status NOT IN ('succeeded', 'skipped')",
      &storage::Row::int64, run.id);
  if (!incomplete) return fail(orchestration_sqlite_error("Validate successful run steps failed", incomplete.error()));
  if (*incomplete > 0) {
    return fail(invalid_orchestration_request(
        fmt::format("run cannot succeed while {} latest step attempt(s) are incomplete", *incomplete)));
  }
  return {};
}

// Cancels every unfinished attempt of an ending run (all attempts, not only
// the latest) and appends one event each, in node then attempt order.
Result<void> cancel_open_attempts(storage::Connection& connection, const OrchestrationRun& run,
                                  const std::optional<std::string>& error_message, std::int64_t now,
                                  std::vector<OrchestrationEvent>& events) {
  // The attempts are read before the update because the events need the status each one had;
  // afterwards the same filter would no longer match them. This status list and the one in the
  // UPDATE must stay equal, or a row would change without an event or get an event without a
  // change.
  static const std::string journal_sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts WHERE run_id = ?1 AND status NOT IN ('succeeded', 'failed', "
      "'skipped', 'cancelled') ORDER BY node_id, attempt",
      kStepAttemptColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare terminal step journal failed: ", "Read terminal step journal failed: ",
      "Decode terminal step journal failed: "};
  QZ_TRY(const std::vector<OrchestrationStepAttempt> open,
         storage::query_list(connection, journal_sql, kSentences, decode_step_attempt_row, run.id));
  if (open.empty()) return {};
  // COALESCE keeps a finish time that an attempt already has and fills in `now` where there is
  // none.
  auto cancelled = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET status = 'cancelled', finished_at = COALESCE(finished_at, ?2), "
      "updated_at = ?2 WHERE run_id = ?1 AND status NOT IN ('succeeded', 'failed', 'skipped', 'cancelled')",
      run.id, now);
  if (!cancelled) {
    return fail(orchestration_sqlite_error("Terminalize remaining orchestration steps failed", cancelled.error()));
  }
  for (const OrchestrationStepAttempt& attempt : open) {
    // "from" is the status read before the update. "error" is the message given for the run, or
    // null, and the update above does not store it on the attempt.
    QZ_TRY(OrchestrationEvent event, append_run_event(connection, run.id, attempt.node_id, "step.status_changed",
                                                      json::Object{{"attempt", attempt.attempt},
                                                                   {"from", step_status_text(attempt.status)},
                                                                   {"to", "cancelled"},
                                                                   {"sessionId", text_or_null(attempt.session_id)},
                                                                   {"error", text_or_null(error_message)},
                                                                   {"trigger", "run.terminalized"}},
                                                      now));
    // Added behind the approval events already in the list, which keeps the list in the order the
    // events were appended.
    events.push_back(std::move(event));
  }
  return {};
}

Result<RunTransition> transition_run_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                                    MergeWait& wait, std::string_view run_id,
                                                    OrchestrationRunStatus target,
                                                    const std::optional<std::string>& error_message, std::int64_t now) {
  QZ_TRY(OrchestrationRun run, read_orchestration_run(connection, run_id));
  // Tested before the transition rule, so asking for the status the run already has is answered as
  // a replay and not as a forbidden move. A replay of success can still fail, since the audit runs
  // again.
  if (run.status == target) {
    if (target == OrchestrationRunStatus::kSucceeded) QZ_TRY_VOID(audit_v2_run_success(connection, run));
    // This path still commits, though it wrote no status; the changed wording tells its commit
    // failure from that of a real transition.
    commit.set_context("Commit idempotent run transition failed");
    return RunTransition{std::move(run), {}};
  }
  // A forbidden move is refused here, ahead of the merge wait, so the caller does not wait for a
  // merge just to be turned down.
  if (!run_status_allows(run.status, target)) {
    return fail(invalid_orchestration_request(fmt::format("run status cannot transition from {} to {}",
                                                          run_status_text(run.status), run_status_text(target))));
  }
  // The merge re-checked its fence against this status and is running Git
  // without the lock; the change waits for its outcome.
  QZ_TRY_VOID(wait.yield_to_merge(run_id));
  std::vector<OrchestrationEvent> events;
  // Must come before the cancelling below, which would turn unfinished latest attempts into
  // cancelled ones. Once it has passed, the latest attempts are succeeded or skipped, so a success
  // can cancel just older leftovers.
  if (target == OrchestrationRunStatus::kSucceeded) QZ_TRY_VOID(check_run_may_succeed(connection, run));
  const bool ending = is_terminal_run_status(target);
  if (ending) {
    const std::string note =
        fmt::format("Approval expired because orchestration run entered terminal status {}.", run_status_text(target));
    // The assignment replaces the whole list, so it has to run before cancel_open_attempts appends
    // to it. The nullopt stands where a retry passes its set of affected steps: an ending run is
    // not limited to some of them.
    QZ_TRY(events, cancel_pending_approvals(connection, run_id, std::nullopt, note, now));
    QZ_TRY_VOID(cancel_open_attempts(connection, run, error_message, now, events));
  }
  // started_at is set on the first move to running and kept later: a run started at 1000 that
  // fails and runs again at 5000 still shows 1000. finished_at is cleared by a move to a status
  // that is not terminal, and an absent error message clears the old one.
  auto updated = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_runs SET status = ?2, error_message = ?3, started_at = CASE WHEN ?4 THEN "
      "COALESCE(started_at, ?6) ELSE started_at END, finished_at = CASE WHEN ?5 THEN ?6 ELSE NULL END, "
      "updated_at = ?6 WHERE id = ?1",
      run_id, run_status_text(target), error_message, target == OrchestrationRunStatus::kRunning, ending, now);
  if (!updated) return fail(orchestration_sqlite_error("Update orchestration run status failed", updated.error()));
  QZ_TRY(OrchestrationEvent changed, append_run_event(connection, run_id, std::nullopt, "run.status_changed",
                                                      json::Object{{"from", run_status_text(run.status)},
                                                                   {"to", run_status_text(target)},
                                                                   {"error", text_or_null(error_message)}},
                                                      now));
  events.push_back(std::move(changed));
  // Read again because `run` still holds the old status and the times the UPDATE worked out in
  // SQL.
  QZ_TRY(OrchestrationRun stored, read_orchestration_run(connection, run_id));
  return RunTransition{std::move(stored), std::move(events)};
}

}  // namespace

Result<RunTransition> transition_run(storage::Database& database, WriterMergesInFlight& merges, std::string_view run_id,
                                     OrchestrationRunStatus target, const std::optional<std::string>& error_message,
                                     const time::Clock& clock) {
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin run transition failed",
                                           .commit = "Commit run transition failed"};
  // The wait encloses the transaction, so a body that yields to a merge leaves the transaction
  // first; waiting inside would keep it open. The body changes none of its captures, so it can be
  // run again with the same `now`.
  return once_merges_settle(merges, [&](MergeWait& wait) {
    return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
      return transition_run_in_transaction(connection, commit, wait, run_id, target, error_message, now);
    });
  });
}

}  // namespace qz::orchestration
