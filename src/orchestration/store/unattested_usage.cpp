/*
 * Stores unknown cost for an agent attempt whose provider spending cannot be proven. The entry
 * point checks its arguments, fixes the error text and the time, and opens one store transaction
 * inside a wait for running merges. That transaction reads the run, the latest attempt and its
 * plan node, then answers in one of four ways: an empty replay, failing an active run, correcting
 * an attempt of an ended run, or a refusal. Both attempt updates repeat the status just read in
 * their WHERE clause, so a row that moved is reported instead of overwritten.
 */
#include "orchestration/store/unattested_usage.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/store/merges_in_flight.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

using RunS = OrchestrationRunStatus;
using StepS = OrchestrationStepStatus;

// Recognises a request whose effect is already stored, so that repeating it appends no second
// event. After a first call on an active run, run and attempt are both failed with the marked
// message, and the attempt has no cost. An attempt that failed for another reason lacks the prefix
// and goes on to the late path.
bool is_replay(const OrchestrationRun& run, const OrchestrationStepAttempt& a) {
  const bool ended = run.status == RunS::kFailed || run.status == RunS::kCancelled;
  const bool attempt_ended = a.status == StepS::kFailed || a.status == StepS::kCancelled;
  const bool attempt_marked = a.error_message && has_unattested_usage_prefix(*a.error_message) && !a.cost_usd;
  // A cancelled run counts without the prefix, because the late path leaves a cancelled run's row
  // alone; asking for it would make a repeat look new.
  const bool run_marked =
      run.status == RunS::kCancelled || (run.error_message && has_unattested_usage_prefix(*run.error_message));
  return ended && attempt_ended && attempt_marked && run_marked;
}

// Fails the attempt, cancels the run's other unfinished attempts and its pending approvals, and
// fails the run last; the returned events follow that order. The caller must have found the run
// open and the attempt active, and must have let a running merge finish, since a merging attempt
// is cancelled here like the others.
Result<std::vector<OrchestrationEvent>> terminalize_active(storage::Connection& connection, const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& a, const std::string& error,
                                                           std::int64_t now) {
  std::vector<OrchestrationEvent> events;
  constexpr std::string_view kFailContext = "Fail step with unattested provider usage failed";
  // The zeros only fill the columns: cost_usd_known = 0 is what says the cost is unknown and not
  // free.
  auto failed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET status = 'failed', error_message = ?2, cost_usd = 0.0, cost_usd_known "
      "= 0, input_tokens = 0, output_tokens = 0, finished_at = ?3, updated_at = ?3 WHERE id = ?1 AND status = ?4",
      a.id, error, now, step_status_text(a.status));
  if (!failed) return fail(orchestration_sqlite_error(kFailContext, failed.error()));
  if (*failed != 1) return fail(orchestration_error_with_text(kFailContext, "step lost its exact active status fence"));
  QZ_TRY(OrchestrationEvent step_failed, append_run_event(connection, run.id, a.node_id, "step.status_changed",
                                                          json::Object{{"attempt", a.attempt},
                                                                       {"from", step_status_text(a.status)},
                                                                       {"to", "failed"},
                                                                       {"sessionId", text_or_null(a.session_id)},
                                                                       {"error", error},
                                                                       {"trigger", "step.provider_usage_unattested"}},
                                                          now));
  events.push_back(std::move(step_failed));
  // The other attempts are read before they are changed, because their events need the status each
  // one had, which the update below overwrites. Both statements use the same conditions, so list
  // and changed rows agree.
  static const std::string others_sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts WHERE run_id = ?1 AND id <> ?2 AND status NOT IN ('succeeded', "
      "'failed', 'skipped', 'cancelled') ORDER BY node_id, attempt",
      kStepAttemptColumns);
  static constexpr storage::ListSentences kSentences{"Prepare unattested usage dependent cancellation failed: ",
                                                     "Read unattested usage dependent cancellation failed: ",
                                                     "Decode unattested usage dependent cancellation failed: "};
  QZ_TRY(const std::vector<OrchestrationStepAttempt> others,
         storage::query_list(connection, others_sql, kSentences, decode_step_attempt_row, run.id, a.id));
  // COALESCE keeps a message or finish time that is already there: an attempt with the message
  // "timeout" keeps it in its row, while its event still carries the diagnostic. The row count is
  // not checked, since a run may have no other open attempt.
  auto cancelled = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET status = 'cancelled', error_message = COALESCE(error_message, ?3), "
      "finished_at = COALESCE(finished_at, ?4), updated_at = ?4 WHERE run_id = ?1 AND id <> ?2 AND status NOT IN "
      "('succeeded', 'failed', 'skipped', 'cancelled')",
      run.id, a.id, error, now);
  if (!cancelled) {
    return fail(orchestration_sqlite_error("Cancel steps after unattested provider usage failed", cancelled.error()));
  }
  for (const OrchestrationStepAttempt& other : others) {
    QZ_TRY(OrchestrationEvent event, append_run_event(connection, run.id, other.node_id, "step.status_changed",
                                                      json::Object{{"attempt", other.attempt},
                                                                   {"from", step_status_text(other.status)},
                                                                   {"to", "cancelled"},
                                                                   {"sessionId", text_or_null(other.session_id)},
                                                                   {"error", error},
                                                                   {"trigger", "run.provider_usage_unattested"}},
                                                      now));
    events.push_back(std::move(event));
  }
  QZ_TRY(std::vector<OrchestrationEvent> approvals,
         cancel_pending_approvals(connection, run.id, std::nullopt, error, now));
  for (OrchestrationEvent& event : approvals) events.push_back(std::move(event));
  auto run_failed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_runs SET status = 'failed', error_message = ?2, finished_at = ?3, updated_at = ?3 WHERE id "
      "= ?1 AND status NOT IN ('succeeded', 'failed', 'cancelled')",
      run.id, error, now);
  if (!run_failed)
    return fail(orchestration_sqlite_error("Fail run with unattested provider usage failed", run_failed.error()));
  QZ_TRY(OrchestrationEvent run_event, append_run_event(connection, run.id, std::nullopt, "run.status_changed",
                                                        json::Object{{"from", run_status_text(run.status)},
                                                                     {"to", "failed"},
                                                                     {"error", error},
                                                                     {"trigger", "run.provider_usage_unattested"}},
                                                        now));
  events.push_back(std::move(run_event));
  return events;
}

// Corrects the accounting of an attempt in an ended run, leaving statuses and finish times as they
// are. For a cancelled attempt in a cancelled run, the attempt stays cancelled, its cost becomes
// unknown, and one event with the trigger late_terminal_after_run_cancellation comes back.
Result<std::vector<OrchestrationEvent>> upgrade_late(storage::Connection& connection, StoreCommit& commit,
                                                     const OrchestrationRun& run, const OrchestrationStepAttempt& a,
                                                     const std::string& error, std::int64_t now) {
  if (!a.session_id) {
    return fail(
        invalid_orchestration_request("late unattested provider usage has no exact dispatched session binding"));
  }
  // EXISTS yields a row either way, so a failure is a database error and a missing binding arrives
  // as false. Session, run, step and attempt must match together, which keeps a session of attempt
  // 1 from vouching for attempt 2.
  auto owned = storage::query_one_value(
      connection,
      "SELECT EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1 AND run_id = ?2 AND step_id = "
      "?3 AND attempt = ?4 AND purpose = 'agent_turn')",
      &storage::Row::boolean, *a.session_id, run.id, a.node_id, a.attempt);
  if (!owned) return fail(orchestration_sqlite_error("Validate late managed usage authority failed", owned.error()));
  if (!*owned) {
    return fail(invalid_orchestration_request("late unattested provider usage does not own the exact managed attempt"));
  }
  constexpr std::string_view kStepContext = "Upgrade late unattested step usage failed";
  // The message is replaced, not kept as for cancelled siblings, because the replay check reads it
  // on the next request.
  auto upgraded = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET error_message = ?2, cost_usd = 0.0, cost_usd_known = 0, input_tokens = "
      "0, output_tokens = 0, updated_at = ?3 WHERE id = ?1 AND status = ?4 AND session_id = ?5",
      a.id, error, now, step_status_text(a.status), *a.session_id);
  if (!upgraded) return fail(orchestration_sqlite_error(kStepContext, upgraded.error()));
  if (*upgraded != 1) {
    return fail(orchestration_error_with_text(kStepContext, "step lost its exact terminal status or session fence"));
  }
  const bool run_failed = run.status == RunS::kFailed;
  if (run_failed) {
    constexpr std::string_view kRunContext = "Upgrade late unattested run usage failed";
    auto marked = storage::execute_sql_with_params(
        connection,
        "UPDATE orchestration_runs SET error_message = ?2, updated_at = ?3 WHERE id = ?1 AND status = 'failed'", run.id,
        error, now);
    if (!marked) return fail(orchestration_sqlite_error(kRunContext, marked.error()));
    if (*marked != 1) return fail(orchestration_error_with_text(kRunContext, "run lost its failed status fence"));
  }
  QZ_TRY(OrchestrationEvent event,
         append_run_event(connection, run.id, a.node_id, "run.provider_usage_unattested",
                          json::Object{{"attempt", a.attempt},
                                       {"runStatus", run_status_text(run.status)},
                                       {"stepStatus", step_status_text(a.status)},
                                       {"sessionId", *a.session_id},
                                       {"error", error},
                                       {"trigger", run_failed ? "late_terminal_after_run_failure"
                                                              : "late_terminal_after_run_cancellation"}},
                          now));
  commit.set_context("Commit late unattested provider usage upgrade failed");
  return std::vector<OrchestrationEvent>{std::move(event)};
}

// Decides what the request means from rows read in this transaction. Schema, latest attempt and
// node kind are checked first, so even a replay is answered only for the newest attempt of a V2
// agent step.
Result<std::vector<OrchestrationEvent>> terminalize_usage_in_transaction(
    storage::Connection& connection, StoreCommit& commit, MergeWait& wait, std::string_view run_id,
    std::string_view step_id, std::int64_t attempt, const std::string& error, std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("unattested provider usage terminalization requires a V2 run"));
  // Empty options select the newest attempt. If attempt 2 is reported while attempt 3 exists, the
  // request is refused, so a late report cannot end the retry.
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, step_id, {}));
  if (latest.attempt != attempt) {
    return fail(invalid_orchestration_request(
        fmt::format("unattested provider usage attempt {} is stale for {}; latest attempt is {}", attempt, step_id,
                    latest.attempt)));
  }
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, step_id));
  if (frozen_node_kind(*node) != "agent_task") {
    return fail(invalid_orchestration_request(
        fmt::format("unattested provider usage cannot target non-agent step {}", step_id)));
  }
  // Must come before the late path: a failed attempt in a failed run fits the conditions there
  // too, and a repeat would append another event.
  if (is_replay(run, latest)) {
    commit.set_context("Commit idempotent unattested usage terminalization failed");
    return std::vector<OrchestrationEvent>{};
  }
  if (!is_terminal_run_status(run.status)) {
    if (!is_active_step_status(latest.status)) {
      return fail(invalid_orchestration_request(
          fmt::format("unattested provider usage requires an active dispatched attempt, found {}",
                      step_status_text(latest.status))));
    }
    // Placed before the first write, so giving way to a merge leaves nothing half done. The late
    // path has no such step because it changes no status.
    QZ_TRY_VOID(wait.yield_to_merge(run.id));
    return terminalize_active(connection, run, latest, error, now);
  }
  // In a failed run the attempt may also be cancelled, because failing a run cancels the siblings,
  // and one of those may have reached its provider too. A succeeded attempt fits neither case, so
  // its recorded cost stands.
  const bool late_after_failure =
      run.status == RunS::kFailed && (latest.status == StepS::kFailed || latest.status == StepS::kCancelled);
  const bool late_after_cancellation = run.status == RunS::kCancelled && latest.status == StepS::kCancelled;
  if (late_after_failure || late_after_cancellation) return upgrade_late(connection, commit, run, latest, error, now);
  return fail(invalid_orchestration_request(
      fmt::format("unattested provider usage cannot rewrite terminal run status {}", run_status_text(run.status))));
}

}  // namespace

// Computes the message and the time once, before any lock, so the rows and events written share
// them even when a merge held the work up.
Result<std::vector<OrchestrationEvent>> terminalize_unattested_provider_usage(
    storage::Database& database, WriterMergesInFlight& merges, std::string_view run_id, std::string_view step_id,
    std::int64_t attempt, std::string_view diagnostic, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(diagnostic, "diagnostic"));
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  const std::string error = unattested_usage_diagnostic(diagnostic).text();
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock unattested provider usage terminalization failed",
                                           .begin = "Begin unattested provider usage terminalization failed",
                                           .commit = "Commit unattested provider usage terminalization failed"};
  // The wait encloses the transaction, not the other way round: the merge waited for needs the
  // database to record its outcome.
  return once_merges_settle(merges, [&](MergeWait& wait) {
    return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
      return terminalize_usage_in_transaction(connection, commit, wait, run_id, step_id, attempt, error, now);
    });
  });
}

}  // namespace qz::orchestration
