/*
 * Ends the scheduling of a running run whose frozen budget is used up, and answers a repeat of the
 * same request without writing. The public function checks its input, fixes one timestamp and runs
 * the transaction body under the merge wait. Inside the transaction the run's status picks the
 * path: a running run has its unscheduled steps, approvals and own status changed, while another
 * status is accepted only as a replay of the recorded exhaustion. Changes and their events share
 * the transaction and the timestamp, and the events are returned in the order they were appended.
 */
#include "orchestration/store/budget_terminalization.hpp"

#include <fmt/format.h>

#include "orchestration/budget/budget_exhaustion.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/records/store_lookups.hpp"
#include "orchestration/retry/approval_cancellation.hpp"
#include "orchestration/store/merges_in_flight.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// Takes each node's highest attempt first and only then keeps those still pending or ready. A node
// with attempt 1 failed and attempt 2 ready yields attempt 2; a node whose attempt 2 is running
// yields nothing, whatever attempt 1 says. Ordering by node id gives the cancellation events a
// stable order.
Result<std::vector<OrchestrationStepAttempt>> unscheduled_latest_attempts(storage::Connection& connection,
                                                                          std::string_view run_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts AS a WHERE a.run_id = ?1 AND a.attempt = (SELECT MAX(b.attempt) FROM "
      "orchestration_step_attempts AS b WHERE b.run_id = a.run_id AND b.node_id = a.node_id) ORDER BY a.node_id",
      kStepAttemptColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare V2 budget terminal step audit failed: ", "Read V2 budget terminal step audit failed: ",
      "Decode V2 budget terminal step audit failed: "};
  QZ_TRY(std::vector<OrchestrationStepAttempt> latest,
         storage::query_list(connection, sql, kSentences, decode_step_attempt_row, run_id));
  // This filter must stay outside the MAX subquery's choice: filtering by status before picking
  // the highest attempt could bring back a superseded attempt of a node that has already moved on.
  std::erase_if(latest, [](const OrchestrationStepAttempt& a) {
    return a.status != OrchestrationStepStatus::kPending && a.status != OrchestrationStepStatus::kReady;
  });
  return latest;
}

// Expects a run just read as running in this same transaction. The order is evidence, authority
// event, steps, approvals, run status; an error at any point returns before the later writes.
Result<std::vector<OrchestrationEvent>> terminalize_running(storage::Connection& connection,
                                                            const OrchestrationRun& run,
                                                            const TerminalizeV2BudgetInput& in, std::int64_t now) {
  QZ_TRY(const BudgetExhaustion e, derive_budget_exhaustion(connection, run, {in.kind, in.blocked_step_id}, now));
  // Read before any update, because the same list fills the event payload and drives the
  // cancellation loop. Once the loop has run, this query would no longer find those steps.
  QZ_TRY(const std::vector<OrchestrationStepAttempt> unscheduled, unscheduled_latest_attempts(connection, run.id));
  json::Array terminalized;
  for (const OrchestrationStepAttempt& a : unscheduled) terminalized.emplace_back(a.node_id);
  std::vector<OrchestrationEvent> events;
  // Appended ahead of the changes it causes, so the step and run events that name it as their
  // trigger follow it. Its payload is also the record a repeated request is matched against. A
  // missing blocked step is written as an explicit null, so the key is present either way.
  QZ_TRY(OrchestrationEvent authority,
         append_run_event(
             connection, run.id, std::nullopt, "run.budget_exhausted",
             json::Object{{"authorityVersion", 1},
                          {"kind", e.kind},
                          {"limit", e.limit},
                          {"consumed", e.durable_usage},
                          {"actual", e.observed},
                          {"blockedStepId", e.blocked_step_id ? json::Value(*e.blocked_step_id) : json::Value(nullptr)},
                          {"terminalizedStepIds", std::move(terminalized)},
                          {"source", "backend_durable_budget"}},
             now));
  events.push_back(std::move(authority));
  constexpr std::string_view kStepContext = "Terminalize unscheduled V2 budget step failed";
  for (const OrchestrationStepAttempt& a : unscheduled) {
    // The status guard repeats the condition the list was built with, and exactly one row must
    // change. Zero rows means the step is no longer pending or ready, and the request then fails
    // before an event claims a cancellation that did not happen.
    auto cancelled = storage::execute_sql_with_params(
        connection,
        "UPDATE orchestration_step_attempts SET status = 'cancelled', error_message = ?2, finished_at = ?3, "
        "updated_at = ?3 WHERE id = ?1 AND status IN ('pending', 'ready')",
        a.id, e.message, now);
    if (!cancelled) return fail(orchestration_sqlite_error(kStepContext, cancelled.error()));
    if (*cancelled != 1) return fail(orchestration_error_with_text(kStepContext, "step lost its pending/ready fence"));
    QZ_TRY(OrchestrationEvent changed, append_run_event(connection, run.id, a.node_id, "step.status_changed",
                                                        json::Object{{"attempt", a.attempt},
                                                                     {"from", step_status_text(a.status)},
                                                                     {"to", "cancelled"},
                                                                     {"sessionId", nullptr},
                                                                     {"error", e.message},
                                                                     {"trigger", "run.budget_exhausted"}},
                                                        now));
    events.push_back(std::move(changed));
  }
  QZ_TRY(std::vector<OrchestrationEvent> approvals,
         cancel_pending_approvals(connection, run.id, std::nullopt,
                                  "Approval cancelled because the frozen orchestration budget was exhausted.", now));
  for (OrchestrationEvent& event : approvals) events.push_back(std::move(event));
  constexpr std::string_view kRunContext = "Fence exhausted V2 run failed";
  // The run moves last, guarded by the status it was read with. Recovering is not an end state, so
  // finished_at is cleared while the exhaustion message stays as the error.
  auto fenced = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_runs SET status = 'recovering', error_message = ?2, finished_at = NULL, updated_at = ?3 "
      "WHERE id = ?1 AND status = 'running'",
      run.id, e.message, now);
  if (!fenced) return fail(orchestration_sqlite_error(kRunContext, fenced.error()));
  if (*fenced != 1) return fail(orchestration_error_with_text(kRunContext, "run lost its running status fence"));
  QZ_TRY(OrchestrationEvent moved,
         append_run_event(
             connection, run.id, std::nullopt, "run.status_changed",
             json::Object{
                 {"from", "running"}, {"to", "recovering"}, {"error", e.message}, {"trigger", "run.budget_exhausted"}},
             now));
  events.push_back(std::move(moved));
  return events;
}

// The schema check precedes the status check, so a legacy run is refused whatever its status.
Result<std::vector<OrchestrationEvent>> terminalize_budget_in_transaction(storage::Connection& connection,
                                                                          StoreCommit& commit,
                                                                          MergeWait& wait,
                                                                          const TerminalizeV2BudgetInput& in,
                                                                          std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, in.run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("V2 budget terminalization cannot target a legacy run"));
  if (run.status == OrchestrationRunStatus::kRunning) {
    // Asked before the first write, so leaving here for a merge abandons no partial change. Only a
    // running run gets this far, which means a replay does not wait.
    QZ_TRY_VOID(wait.yield_to_merge(run.id));
    return terminalize_running(connection, run, in, now);
  }
  auto payload = read_last_budget_exhaustion_payload(connection, run.id);
  if (!payload) return fail(orchestration_sqlite_error("Read V2 budget preparation replay failed", payload.error()));
  // A replay needs all three: a recorded payload, a status that can follow exhaustion, and a
  // matching request. Repeating the request once the run is recovering gives an empty event list;
  // one that does not match the payload fails with "found recovering", and a run in any status but
  // these two is refused even if its payload matches.
  const bool ended_by_budget =
      run.status == OrchestrationRunStatus::kRecovering || run.status == OrchestrationRunStatus::kFailed;
  if (payload->has_value() && ended_by_budget && budget_exhaustion_matches(in.kind, in.blocked_step_id, **payload)) {
    // A replay still commits its transaction, so a commit error is given a text that names the
    // replay.
    commit.set_context("Commit V2 budget preparation replay failed");
    return std::vector<OrchestrationEvent>{};
  }
  return fail(invalid_orchestration_request(
      fmt::format("V2 budget preparation requires a running run, found {}", run_status_text(run.status))));
}

}  // namespace

Result<BudgetTerminalization> terminalize_v2_budget(storage::Database& database, WriterMergesInFlight& merges,
                                                    const TerminalizeV2BudgetInput& input, const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(input.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(input.kind, "kind"));
  // Read once, before any wait for a merge, so the exhaustion is judged and every row stamped as
  // of the moment of asking.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin V2 budget terminalization failed",
                                           .commit = "Commit V2 budget terminalization failed"};
  QZ_TRY(std::vector<OrchestrationEvent> events, once_merges_settle(merges, [&](MergeWait& wait) {
           return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
             return terminalize_budget_in_transaction(connection, commit, wait, input, now);
           });
         }));
  // Read after the commit, so the detail may already include later changes, while the events are
  // strictly those of this request. An error here does not undo the commit.
  QZ_TRY(OrchestrationRunWithSteps detail, get_orchestration_run_with_steps(database, input.run_id));
  return BudgetTerminalization{std::move(detail), std::move(events)};
}

}  // namespace qz::orchestration
