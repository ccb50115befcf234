/*
 * Gives a failed or cancelled step its next attempt and starts the finished work downstream of it
 * afresh. The refusals for run status, step status, limits, active descendants and the project
 * lease come before the first new attempt is inserted; approvals, the run's status and the log
 * follow. The helpers are shared with reassignment, which passes another executor. Nothing here
 * begins or commits a transaction, so a failure halfway depends on the caller to undo the earlier
 * writes.
 */
#include "orchestration/store/step_retry.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/ids/ids.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/json_views.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/start/run_limits.hpp"
#include "orchestration/store/run_lease.hpp"
#include "orchestration/terminal/step_reopen.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Such an attempt has not been started, so it holds no result of the old upstream attempt and can
// serve as it is.
bool is_unscheduled(OrchestrationStepStatus status) {
  return status == OrchestrationStepStatus::kPending || status == OrchestrationStepStatus::kReady;
}

}  // namespace

// Sorts each downstream node by its latest attempt: pending or ready is passed over, active
// refuses the whole retry, and the rest is collected. With B succeeded and C pending below the
// step, the result is B alone. It inserts nothing itself, so callers can run it ahead of their
// writes.
Result<std::vector<OrchestrationStepAttempt>> collect_invalidated_descendants(storage::Connection& connection,
                                                                              const OrchestrationRun& run,
                                                                              const OrchestrationStepAttempt& latest,
                                                                              std::string_view step_id) {
  QZ_TRY_VOID(check_retry_limit(run, latest));
  QZ_TRY(const std::vector<std::string> descendants, read_downstream_nodes(run.plan, step_id));
  std::vector<OrchestrationStepAttempt> invalidated;
  for (const std::string& node_id : descendants) {
    // An older stored plan may lead back to the step itself; the step gets
    // its own fresh attempt, so it is no descendant to re-open as well.
    if (node_id == step_id) continue;
    // The empty selector asks for the node's latest attempt; {true, n} elsewhere in this code asks
    // for attempt n.
    QZ_TRY(OrchestrationStepAttempt descendant, read_step_attempt(connection, run.id, node_id, {}));
    if (is_unscheduled(descendant.status)) continue;
    // An active descendant would go on working from results that the retry is about to replace, so
    // it is neither skipped nor given a second attempt beside the first.
    if (is_active_step_status(descendant.status)) {
      return fail(invalid_orchestration_request(fmt::format("step {} cannot be retried while descendant {} is {}",
                                                            step_id, node_id, step_status_text(descendant.status))));
    }
    // A collected descendant gets a new attempt as well, so one descendant at its limit refuses
    // the retry as a whole.
    QZ_TRY_VOID(check_retry_limit(run, descendant));
    invalidated.push_back(std::move(descendant));
  }
  return invalidated;
}

Result<OrchestrationStepAttempt> insert_retry_attempt(storage::Connection& connection,
                                                      const OrchestrationStepAttempt& previous,
                                                      const json::Value& executor, std::int64_t now_ms) {
  // Signed overflow is undefined in C++, so the largest value is refused before the addition.
  // Otherwise the number goes up by one: previous attempt 2 gives 3.
  if (previous.attempt == std::numeric_limits<std::int64_t>::max()) {
    return fail(invalid_orchestration_request(fmt::format("step {} attempt overflow", previous.node_id)));
  }
  const std::int64_t next = previous.attempt + 1;
  QZ_TRY(const std::string executor_text, encode_json_column(executor, "step executor"));
  QZ_TRY(const std::string input_text, encode_json_column(previous.input, "step input"));
  // Run, node and input come from the previous attempt, and the output starts as an empty object.
  // Columns not named here, such as finished_at, are not carried over, so the new row does not
  // inherit how the old one ended.
  QZ_TRY_VOID(storage::with_context(
      storage::execute_sql_with_params(
          connection,
          "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, executor_json, input_json, "
          "output_json, cost_usd_known, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, '{}', 1, "
          "?7, ?7)",
          ids::new_uuid_v4(), previous.run_id, previous.node_id, next, executor_text, input_text, now_ms),
      "Insert orchestration retry attempt failed: "));
  // Read back by its exact number, so the caller also gets the values the table filled in.
  return read_step_attempt(connection, previous.run_id, previous.node_id, {true, next});
}

// The update does not test the current status and the event states "failed" as a fixed text, so
// the caller must have made sure that the run is failed. started_at is left alone.
Result<OrchestrationEvent> reopen_failed_run(storage::Connection& connection, std::string_view run_id,
                                             std::string_view trigger, std::string_view context, std::int64_t now_ms) {
  auto reopened = storage::execute_sql_with_params(connection,
                                                   "UPDATE orchestration_runs SET status = 'queued', finished_at = "
                                                   "NULL, error_message = NULL, updated_at = ?1 WHERE id = ?2",
                                                   now_ms, run_id);
  if (!reopened) return fail(orchestration_sqlite_error(context, reopened.error()));
  return append_run_event(
      connection, run_id, std::nullopt, "run.status_changed",
      json::Object{{"from", "failed"}, {"to", "queued"}, {"error", nullptr}, {"trigger", std::string(trigger)}},
      now_ms);
}

Result<RetryOutcome> retry_failed_step(storage::Connection& connection, std::string_view run_id,
                                       std::string_view step_id, std::int64_t now_ms,
                                       const Result<std::string>& canonical_project) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  // A failed run passes, because it can be reopened below; succeeded and cancelled runs stay
  // closed.
  if (run.status == OrchestrationRunStatus::kSucceeded || run.status == OrchestrationRunStatus::kCancelled) {
    return fail(invalid_orchestration_request(
        fmt::format("step cannot be retried after run became {}", run_status_text(run.status))));
  }
  QZ_TRY(const OrchestrationStepAttempt read, read_step_attempt(connection, run_id, step_id, {}));
  // From here on the attempt returned by prepare_step_reopen counts, not the one read before it;
  // the status test, the limits and the new number all use it.
  QZ_TRY(const OrchestrationStepAttempt latest, prepare_step_reopen(connection, run, read, now_ms));
  if (latest.status != OrchestrationStepStatus::kFailed && latest.status != OrchestrationStepStatus::kCancelled) {
    return fail(invalid_orchestration_request(
        fmt::format("only failed or cancelled steps can be retried, found {}", step_status_text(latest.status))));
  }
  QZ_TRY(const std::vector<OrchestrationStepAttempt> invalidated,
         collect_invalidated_descendants(connection, run, latest, step_id));
  // Decided from the run as first read. A run that has not ended skips the key, the lease check
  // and the status change.
  const bool reopens_run = run.status == OrchestrationRunStatus::kFailed;
  if (reopens_run) {
    // The key comes back before the status changes: an unfinished run must hold one.
    QZ_TRY(const std::string key, restore_run_project_key(connection, run, canonical_project));
    // Comes before the inserts, so a refused lease ends the retry while no new attempt exists.
    QZ_TRY_VOID(check_active_run_lease(connection, key, run.project_path, run.id));
  }
  // Numbers advance per node: a step failed at attempt 1 with a descendant finished at attempt 2
  // yields attempts 2 and 3. A plain retry keeps the executor of each.
  QZ_TRY(OrchestrationStepAttempt attempt, insert_retry_attempt(connection, latest, latest.executor, now_ms));
  std::vector<OrchestrationStepAttempt> reopened_descendants;
  for (const OrchestrationStepAttempt& descendant : invalidated) {
    QZ_TRY(OrchestrationStepAttempt fresh, insert_retry_attempt(connection, descendant, descendant.executor, now_ms));
    reopened_descendants.push_back(std::move(fresh));
  }
  // Taken from the plan and not from `invalidated`, which leaves out pending and ready
  // descendants.
  QZ_TRY(std::set<std::string> affected, downstream_closure(run.plan, step_id));
  const std::string note =
      fmt::format("Approval expired because step {} was retried at attempt {}.", step_id, attempt.attempt);
  QZ_TRY(const std::vector<OrchestrationEvent> expired,
         cancel_pending_approvals(connection, run.id, std::optional(std::move(affected)), note, now_ms));
  (void)expired;  // durable in the run's log; the caller re-reads what it publishes

  std::optional<OrchestrationEvent> reopened;
  if (reopens_run) {
    QZ_TRY(reopened, reopen_failed_run(connection, run.id, "step.retry_requested",
                                       "Reopen orchestration run for retry failed", now_ms));
  }
  // Built from the fresh descendant attempts, not the old ones. It must be filled before `attempt`
  // is moved into the result.
  json::Object payload{{"attempt", attempt.attempt},
                       {"previousAttempt", latest.attempt},
                       {"invalidatedDescendants", invalidated_descendant_entries(reopened_descendants)}};
  // Appended after the run's own status event, so the log shows the run back in "queued" before
  // the retry request.
  QZ_TRY(OrchestrationEvent requested, append_run_event(connection, run.id, std::string(step_id),
                                                        "step.retry_requested", std::move(payload), now_ms));
  return RetryOutcome{std::move(attempt), std::move(reopened), std::move(requested)};
}

}  // namespace qz::orchestration
