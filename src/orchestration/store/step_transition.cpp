/*
 * Moves a step attempt to a requested status and appends the matching event, in one store
 * transaction. Values are checked and the output is encoded before the transaction opens; inside
 * it the run and the attempt are read, and the schema of the frozen plan decides which rules
 * apply. A version 2 run goes through a gate of its own first, while an older run goes straight to
 * the replay or transition handling. A request for the status already stored returns without an
 * event, and a real change is written only if the row still has the status that was read.
 */
#include "orchestration/store/step_transition.hpp"

#include <fmt/format.h>

#include <cmath>

#include "orchestration/budget/budget_admission.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/retry/skip_authorization.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/completion_authority.hpp"
#include "orchestration/terminal/completion_checks.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

using Status = OrchestrationStepStatus;

// Presence counts, not the value: a reported cost of 0 is still a result, and the version 2 rules
// treat it as one.
bool carries_result(const StepTransitionRequest& r) {
  return r.output || r.error_message || r.cost_usd || r.input_tokens || r.output_tokens;
}
bool carries_binding(const StepTransitionRequest& r) { return r.session_id || r.worktree_path || r.branch; }

// Runs before the database is touched. Absent usage values pass, since they later mean "leave the
// column alone".
Result<void> check_step_request(const StepTransitionRequest& r) {
  QZ_TRY_VOID(require_orchestration_field(r.step_id, "stepId"));
  // Negative zero compares equal to zero and passes.
  const bool cost_ok = !r.cost_usd || (std::isfinite(*r.cost_usd) && *r.cost_usd >= 0);
  // An absent count is judged as 0, so only a negative number that was really given is refused.
  const bool tokens_ok = r.input_tokens.value_or(0) >= 0 && r.output_tokens.value_or(0) >= 0;
  if (!cost_ok || !tokens_ok)
    return fail(invalid_orchestration_request("usage values must be finite and non-negative"));
  return {};
}

// A stored null never matches a given value.
bool binding_matches(const std::optional<std::string>& given, const std::optional<std::string>& stored) {
  // A field left out of the request matches whatever is stored. With session "s1" stored, an
  // absent session and "s1" both pass, and "s2" fails.
  return !given || (stored && *given == *stored);
}

// Only the non-terminal part of the machine is reachable here; a replay
// confirms what is stored and adds nothing.
Result<void> check_v2_request(storage::Connection& connection, const OrchestrationRun& run,
                              const OrchestrationStepAttempt& attempt, const StepTransitionRequest& r,
                              std::int64_t now) {
  const std::string_view target = step_status_text(r.target);
  // These checks stand before the replay test, so repeating "running" also needs a running run and
  // ready dependencies, not just a matching status.
  if (r.target == Status::kReady || r.target == Status::kRunning) {
    if (run.status != OrchestrationRunStatus::kRunning) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 step cannot become {} while run is {}", target, run_status_text(run.status))));
    }
    QZ_TRY_VOID(check_v2_dependencies_ready(connection, run, attempt.node_id));
    if (r.target == Status::kRunning) QZ_TRY_VOID(admit_attempt_budget(connection, run, attempt, now));
  }
  // Inside this block nothing is changed by the request: each case either confirms the stored
  // state or explains why the request does not match it.
  if (attempt.status == r.target) {
    switch (r.target) {
      case Status::kRunning:
        if (carries_result(r)) {
          return fail(invalid_orchestration_request("V2 running replay cannot carry result or usage metadata"));
        }
        // A running replay may repeat its binding but not extend it. If the row has no branch yet,
        // a request that names one is refused rather than merged.
        if (!binding_matches(r.session_id, attempt.session_id) ||
            !binding_matches(r.worktree_path, attempt.worktree_path) || !binding_matches(r.branch, attempt.branch)) {
          return fail(
              invalid_orchestration_request("V2 running replay differs from its durable session workspace binding"));
        }
        return {};
      case Status::kSucceeded:
        // The stored status alone is not enough to confirm a success; its proof is checked again
        // for this attempt.
        return check_v2_success_proof(connection, run, attempt);
      case Status::kSkipped:
        return authorize_v2_skip(connection, run, attempt.node_id);
      case Status::kFailed:
      case Status::kCancelled:
        if (carries_result(r) || carries_binding(r)) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 {} replay cannot carry renderer execution metadata", target)));
        }
        return {};
      default:
        if (carries_result(r) || carries_binding(r)) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 {} replay cannot carry mutable execution metadata", target)));
        }
        return {};
    }
  }
  // From here on the target differs from the stored status. Succeeded and skipped are let past
  // this test because the steps below decide them with messages of their own.
  if (r.target != Status::kSucceeded && r.target != Status::kSkipped && carries_result(r)) {
    return fail(
        invalid_orchestration_request(fmt::format("V2 {} transitions cannot carry result or usage metadata", target)));
  }
  // The session and workspace can only arrive together with the move to running.
  if (r.target != Status::kRunning && carries_binding(r)) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 {} transitions cannot change the session or workspace binding", target)));
  }
  // The authorization runs first so that a skip the plan forbids reports that reason. A permitted
  // one is still turned away here, because skips have their own operation.
  if (r.target == Status::kSkipped) {
    QZ_TRY_VOID(authorize_v2_skip(connection, run, attempt.node_id));
    return fail(invalid_orchestration_request("V2 skips must use the policy-fenced orchestration skip operation"));
  }
  if (r.target == Status::kFailed || r.target == Status::kCancelled) {
    return fail(invalid_orchestration_request("V2 failure/cancellation requires backend terminal proof authority"));
  }
  // No authority is ever minted for this operation.
  return check_backend_completion_authority(true, r.target, run.id, attempt, std::nullopt);
}

// Merges a late report into an older run's attempt without touching its status, start or finish
// time. Each COALESCE keeps the stored value where the request has none: with 120 input tokens
// stored, a request without a count leaves 120 and one with 150 replaces it. The cost is marked
// known only when a cost is given, and is never unmarked here.
Result<void> enrich_replay(storage::Connection& connection, const OrchestrationStepAttempt& attempt,
                           const StepTransitionRequest& r, const std::optional<std::string>& output, std::int64_t now) {
  auto enriched = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET session_id = COALESCE(?2, session_id), worktree_path = COALESCE(?3, "
      "worktree_path), branch = COALESCE(?4, branch), output_json = COALESCE(?5, output_json), error_message = "
      "COALESCE(?6, error_message), cost_usd = COALESCE(?7, cost_usd), cost_usd_known = CASE WHEN ?7 IS NULL THEN "
      "cost_usd_known ELSE 1 END, input_tokens = COALESCE(?8, input_tokens), output_tokens = COALESCE(?9, "
      "output_tokens), updated_at = ?10 WHERE id = ?1",
      attempt.id, r.session_id, r.worktree_path, r.branch, output, r.error_message, r.cost_usd, r.input_tokens,
      r.output_tokens, now);
  if (!enriched) {
    return fail(orchestration_sqlite_error("Enrich idempotent orchestration step transition failed", enriched.error()));
  }
  return {};
}

// Writes the new status and its event; the caller has already checked that the move is allowed.
// Unlike the other reported fields, the error is assigned directly, so a transition without one
// clears an earlier message.
Result<OrchestrationEvent> write_transition(storage::Connection& connection, const OrchestrationStepAttempt& attempt,
                                            const StepTransitionRequest& r, const std::optional<std::string>& output,
                                            std::int64_t now) {
  // The start time is set on entering running and kept if already present; the finish time is set
  // for a terminal status and cleared otherwise. An attempt that enters running at 1000 and a
  // terminal status at 5000 ends with 1000 and 5000. The WHERE clause repeats the old status, so a
  // row that has moved on is not overwritten.
  auto updated = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET status = ?3, session_id = COALESCE(?4, session_id), worktree_path = "
      "COALESCE(?5, worktree_path), branch = COALESCE(?6, branch), output_json = COALESCE(?7, output_json), "
      "error_message = ?8, cost_usd = COALESCE(?9, cost_usd), cost_usd_known = CASE WHEN ?9 IS NULL THEN "
      "cost_usd_known ELSE 1 END, input_tokens = COALESCE(?10, input_tokens), output_tokens = COALESCE(?11, "
      "output_tokens), started_at = CASE WHEN ?12 THEN COALESCE(started_at, ?14) ELSE started_at END, finished_at = "
      "CASE WHEN ?13 THEN ?14 ELSE NULL END, updated_at = ?14 WHERE id = ?1 AND status = ?2",
      attempt.id, step_status_text(attempt.status), step_status_text(r.target), r.session_id, r.worktree_path, r.branch,
      output, r.error_message, r.cost_usd, r.input_tokens, r.output_tokens, r.target == Status::kRunning,
      is_terminal_step_status(r.target), now);
  if (!updated) return fail(orchestration_sqlite_error("Update orchestration step failed", updated.error()));
  // Zero rows means the attempt is gone or no longer has the status that was read. Failing here
  // keeps the event below from describing a change that did not happen.
  if (*updated != 1) {
    return fail(orchestration_error_with_text("Update orchestration step failed",
                                              fmt::format("expected one changed row, found {}", *updated)));
  }
  // The session and error in the event are those of this request, not of the row: a transition
  // that leaves the session out logs null even if the row keeps one.
  return append_run_event(connection, r.run_id, attempt.node_id, "step.status_changed",
                          json::Object{{"attempt", attempt.attempt},
                                       {"from", step_status_text(attempt.status)},
                                       {"to", step_status_text(r.target)},
                                       {"sessionId", text_or_null(r.session_id)},
                                       {"error", text_or_null(r.error_message)}},
                          now);
}

// Expects the output already encoded and does all its reads and writes on the given connection.
// The order matters: the run's state is tested first, then the version 2 gate, then replay, and
// only then the status machine.
Result<StepTransition> transition_step_in_transaction(storage::Connection& connection, StoreCommit& commit,
                                                      const StepTransitionRequest& r,
                                                      const std::optional<std::string>& output, std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, r.run_id));
  // Applies to replays too: once the run has ended, even a request for the stored status is
  // refused.
  if (is_terminal_run_status(run.status)) {
    return fail(invalid_orchestration_request(
        fmt::format("step cannot transition after run became {}", run_status_text(run.status))));
  }
  // Without an attempt number the default selector picks the node's latest attempt.
  const AttemptSelector which = r.attempt ? AttemptSelector{true, *r.attempt} : AttemptSelector{};
  QZ_TRY(OrchestrationStepAttempt attempt, read_step_attempt(connection, r.run_id, r.step_id, which));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  const bool replay = attempt.status == r.target;
  if (v2) {
    // The gate covers replays and real transitions alike, so a version 2 replay is returned below
    // only after it has been confirmed.
    QZ_TRY_VOID(check_v2_request(connection, run, attempt, r, now));
    if (replay) {
      // Names this outcome in the error text should the commit itself fail.
      commit.set_context("Commit immutable V2 step replay failed");
      return StepTransition{std::move(attempt), {}};
    }
  } else if (replay) {
    // A recorded success is final for older runs as well: whatever the repeated request reports is
    // dropped instead of merged, and the row is returned as read.
    if (r.target == Status::kSucceeded) {
      commit.set_context("Commit immutable step success replay failed");
      return StepTransition{std::move(attempt), {}};
    }
    QZ_TRY_VOID(enrich_replay(connection, attempt, r, output, now));
    commit.set_context("Commit idempotent step transition failed");
    // Selected by number, so the merged row comes back and not whichever attempt is the latest.
    QZ_TRY(attempt, read_step_attempt(connection, r.run_id, r.step_id, {true, attempt.attempt}));
    return StepTransition{std::move(attempt), {}};
  }
  // The general status machine applies to both kinds of run; passing the version 2 gate does not
  // replace it.
  if (!step_status_allows(attempt.status, r.target)) {
    return fail(invalid_orchestration_request(fmt::format(
        "step status cannot transition from {} to {}", step_status_text(attempt.status), step_status_text(r.target))));
  }
  QZ_TRY(OrchestrationEvent event, write_transition(connection, attempt, r, output, now));
  // Read back after the update so that the caller sees the merged columns and times as stored, not
  // the request's view of them.
  QZ_TRY(OrchestrationStepAttempt stored, read_step_attempt(connection, r.run_id, r.step_id, {true, attempt.attempt}));
  std::vector<OrchestrationEvent> events;
  events.push_back(std::move(event));
  return StepTransition{std::move(stored), std::move(events)};
}

}  // namespace

Result<StepTransition> transition_step(storage::Database& database, const StepTransitionRequest& request,
                                       const time::Clock& clock) {
  QZ_TRY_VOID(check_step_request(request));
  std::optional<std::string> output;
  // Encoding happens outside the transaction, so an output that cannot be encoded fails before
  // anything is locked. Without an output the column keeps its value.
  if (request.output) {
    QZ_TRY(output, encode_json_column(*request.output, "step output"));
  }
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin step transition failed",
                                           .commit = "Commit step transition failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    return transition_step_in_transaction(connection, commit, request, output, now);
  });
}

}  // namespace qz::orchestration
