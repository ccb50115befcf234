/*
 * Offers retry and reassignment of a step as complete store operations. Both check the ids, take
 * the time and resolve the project folder before they open the transaction, then do their reads
 * and writes on its connection. Retry is handed on to retry_failed_step. Reassignment has its own
 * body, because a step that has not started is changed in place while a failed or cancelled one
 * gets a new attempt through the shared helpers. Either way the caller receives the attempt, the
 * run's status event if it was reopened, and the step's event.
 */
#include "orchestration/store/step_retry_operations.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/json_views.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/start/run_limits.hpp"
#include "orchestration/store/run_lease.hpp"
#include "orchestration/store/run_project_folder.hpp"
#include "orchestration/store/step_retry.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/step_reopen.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Compares the JSON values, so naming the executor the step already has is accepted for a V2 run
// too; a failed V2 step can thus get a new attempt by this path. A failing schema check is passed
// on whatever the executor is.
Result<void> check_v2_executor_frozen(const OrchestrationRun& run, const OrchestrationStepAttempt& latest,
                                      const json::Value& executor) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (v2 && executor != latest.executor) {
    return fail(invalid_orchestration_request(fmt::format(
        "V2 step {} cannot be reassigned to a different executor; its compiled route is frozen", latest.node_id)));
  }
  return {};
}

// Changes the executor without using up an attempt number, which suits a step that has not started
// yet.
Result<OrchestrationStepAttempt> reassign_in_place(storage::Connection& connection,
                                                   const OrchestrationStepAttempt& latest,
                                                   const std::string& executor_text, std::int64_t now) {
  // The status in the WHERE clause ties the change to the state the decision was based on; a row
  // in another status is left untouched.
  auto changed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET executor_json = ?2, updated_at = ?3 WHERE id = ?1 AND status = ?4",
      latest.id, executor_text, now, step_status_text(latest.status));
  if (!changed) return fail(orchestration_sqlite_error("Reassign orchestration step failed", changed.error()));
  // An UPDATE that matches no row is no SQL error, so without this count a missed change would be
  // reported as a reassignment.
  if (*changed != 1) {
    return fail(orchestration_error_with_text("Reassign orchestration step failed",
                                              fmt::format("expected one changed row, found {}", *changed)));
  }
  return read_step_attempt(connection, latest.run_id, latest.node_id, {true, latest.attempt});
}

// `executor` and `executor_text` must be the same value in two forms: the text goes into the
// in-place update, the value into the comparison, the new attempt and the event.
Result<ReopenedStep> reassign_step_in_transaction(storage::Connection& connection, std::string_view run_id,
                                                  std::string_view step_id, const json::Value& executor,
                                                  const std::string& executor_text, std::int64_t now,
                                                  const Result<std::string>& canonical_project) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
  if (run.status == OrchestrationRunStatus::kSucceeded || run.status == OrchestrationRunStatus::kCancelled) {
    return fail(
        invalid_orchestration_request(fmt::format("a {} run cannot be reassigned", run_status_text(run.status))));
  }
  QZ_TRY(const OrchestrationStepAttempt read, read_step_attempt(connection, run_id, step_id, {}));
  QZ_TRY(const OrchestrationStepAttempt latest, prepare_step_reopen(connection, run, read, now));
  // Stands before the status test, so a different executor for a V2 step is refused with this
  // reason even while the step is running.
  QZ_TRY_VOID(check_v2_executor_frozen(run, latest, executor));
  using S = OrchestrationStepStatus;
  // Three outcomes follow: a ready step at attempt 1 stays at 1, a failed or cancelled one at 1
  // moves to 2, and a step in another status, such as running, is refused.
  const bool unscheduled = latest.status == S::kPending || latest.status == S::kReady;
  if (!unscheduled && latest.status != S::kFailed && latest.status != S::kCancelled) {
    return fail(invalid_orchestration_request(
        fmt::format("step cannot be reassigned while {}", step_status_text(latest.status))));
  }
  ReopenedStep outcome;
  std::vector<OrchestrationStepAttempt> invalidated;
  // No attempt is added here, so neither the retry limits nor the descendants need a look, and the
  // run keeps its status.
  if (unscheduled) {
    QZ_TRY(outcome.attempt, reassign_in_place(connection, latest, executor_text, now));
  } else {
    // Called before the inserts for its refusals as much as for its list: the step's own limit, an
    // active descendant, or a descendant at its limit.
    QZ_TRY(const std::vector<OrchestrationStepAttempt> descendants,
           collect_invalidated_descendants(connection, run, latest, step_id));
    const bool reopens_run = run.status == OrchestrationRunStatus::kFailed;
    // The key and the lease are settled before the first insert, while the status itself changes
    // after the new attempts are in.
    if (reopens_run) {
      QZ_TRY(const std::string key, restore_run_project_key(connection, run, canonical_project));
      QZ_TRY_VOID(check_active_run_lease(connection, key, run.project_path, run.id));
    }
    // The new executor is for this step alone; the descendants below are started again with their
    // own.
    QZ_TRY(outcome.attempt, insert_retry_attempt(connection, latest, executor, now));
    for (const OrchestrationStepAttempt& descendant : descendants) {
      QZ_TRY(OrchestrationStepAttempt fresh, insert_retry_attempt(connection, descendant, descendant.executor, now));
      // Keeps the fresh attempts, so the event lists the new numbers and not the ones they
      // replace.
      invalidated.push_back(std::move(fresh));
    }
    if (reopens_run) {
      QZ_TRY(outcome.run_reopened, reopen_failed_run(connection, run_id, "step.reassigned",
                                                     "Reopen orchestration run for reassignment failed", now));
    }
  }
  // Done for both branches: a change in place also expires the pending approvals of the affected
  // steps, since they were asked for under the old executor.
  QZ_TRY(std::set<std::string> affected, downstream_closure(run.plan, step_id));
  const std::string note =
      fmt::format("Approval expired because step {} was reassigned at attempt {}.", step_id, outcome.attempt.attempt);
  QZ_TRY(const std::vector<OrchestrationEvent> expired,
         cancel_pending_approvals(connection, run_id, std::optional(std::move(affected)), note, now));
  (void)expired;  // in the log; not among the events the caller sends
  // After a change in place both numbers are equal, such as 1 and 1, and the descendant list is
  // empty; after a failed attempt 1 they read 2 and 1.
  json::Object payload{{"attempt", outcome.attempt.attempt},
                       {"previousAttempt", latest.attempt},
                       {"executor", executor},
                       {"invalidatedDescendants", invalidated_descendant_entries(invalidated)}};
  QZ_TRY(outcome.step_event, append_run_event(connection, run_id, std::string(step_id), "step.reassigned",
                                              std::move(payload), now));
  // Read once more, so the result shows the row after the approval and event writes that followed
  // the first read.
  QZ_TRY(outcome.attempt, read_step_attempt(connection, run_id, step_id, {true, outcome.attempt.attempt}));
  return outcome;
}

}  // namespace

Result<ReopenedStep> retry_step(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  const std::int64_t now = time::unix_millis(clock);
  // Two results are nested here. The outer failure ends the call, while the inner one is carried
  // along as a value, so a folder that cannot be resolved matters just when a failed run needs its
  // project key back.
  QZ_TRY(const Result<std::string> canonical_project, resolve_run_project_folder(database, run_id));
  static constexpr StoreContexts kContexts{.begin = "Begin step retry failed",
                                           .commit = "Commit orchestration retry failed"};
  // The return type is spelled out because the body returns both a failure from QZ_TRY and a
  // ReopenedStep, from which a lambda could not deduce one type. The commit handle stays unnamed,
  // as the commit wording does not change.
  return in_store_transaction(
      database, kContexts, [&](storage::Connection& connection, StoreCommit&) -> Result<ReopenedStep> {
        QZ_TRY(RetryOutcome retried, retry_failed_step(connection, run_id, step_id, now, canonical_project));
        return ReopenedStep{std::move(retried.attempt), std::move(retried.run_reopened),
                            std::move(retried.retry_requested)};
      });
}

Result<ReopenedStep> reassign_step(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                   const json::Value& executor, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  // Encoded ahead of the transaction, so an executor that cannot be stored is refused before one
  // is begun.
  QZ_TRY(const std::string executor_text, encode_json_column(executor, "executor"));
  const std::int64_t now = time::unix_millis(clock);
  QZ_TRY(const Result<std::string> canonical_project, resolve_run_project_folder(database, run_id));
  static constexpr StoreContexts kContexts{.begin = "Begin step reassign failed",
                                           .commit = "Commit step reassign failed"};
  // The folder result goes in as it was resolved outside; the body consults it when it reopens a
  // failed run.
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit&) {
    return reassign_step_in_transaction(connection, run_id, step_id, executor, executor_text, now, canonical_project);
  });
}

}  // namespace qz::orchestration
