/*
 * Completes a read-only agent task of a schema-version-2 run on the strength of a terminal proof
 * already stored for its attempt. The form of the request is checked before the store transaction
 * opens; inside it the run, the latest attempt, the plan node and the proof are read and held
 * against the request. An attempt that has already succeeded is compared with the proof and
 * answered without events. Otherwise a running attempt of a running run is passed to
 * complete_attested_agent_task.
 */
#include "orchestration/store/agent_task_completion.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/terminal/agent_completion_binding.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {
namespace {

// These checks need no database, so a malformed request is refused before a transaction begins.
Result<void> check_request(const CompleteV2AgentTaskInput& request) {
  QZ_TRY_VOID(require_orchestration_field(request.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(request.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(request.session_id, "sessionId"));
  if (request.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  // Infinity would pass the comparison with zero, hence the separate finiteness test; NaN fails
  // both. An absent cost is accepted.
  const bool cost_ok = !request.cost_usd || (std::isfinite(*request.cost_usd) && *request.cost_usd >= 0);
  if (!cost_ok || request.input_tokens < 0 || request.output_tokens < 0) {
    return fail(invalid_orchestration_request("agent completion usage must be finite and non-negative"));
  }
  return {};
}

// The attempt, its node and the attestation the completion rests on, all
// checked against the request.
Result<TransitionedAttempt> complete_in_transaction(storage::Connection& connection,
                                                    const CompleteV2AgentTaskInput& request, std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, request.run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("backend V2 agent completion cannot target a legacy run"));
  QZ_TRY(const OrchestrationStepAttempt attempt, read_step_attempt(connection, request.run_id, request.step_id, {}));
  // The latest attempt is read without naming a number, so a mismatch shows here: once a retry has
  // created attempt 2, a completion for attempt 1 is refused. A number above the latest gets the
  // same refusal.
  if (attempt.attempt != request.attempt) {
    return fail(invalid_orchestration_request(fmt::format(
        "V2 agent completion attempt {} is stale; latest attempt is {}", request.attempt, attempt.attempt)));
  }
  // The proof lookup below takes its session id from the request, so that id must first be shown
  // to be the attempt's own.
  if (attempt.session_id != request.session_id) {
    return fail(invalid_orchestration_request(fmt::format("V2 agent completion session {} does not own {} attempt {}",
                                                          request.session_id, request.step_id, request.attempt)));
  }
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, request.step_id));
  const std::optional<std::string_view> kind = frozen_node_kind(*node);
  // An absent kind compares unequal to the text, so a node without one is refused here as well.
  if (kind != "agent_task") {
    return fail(invalid_orchestration_request(fmt::format("V2 node {} is not an agent task", request.step_id)));
  }
  const json::Value* workspace = node->find("workspace");
  const std::string* access = workspace != nullptr ? plan::string_member(*workspace, "access") : nullptr;
  if (access != nullptr && *access == "write") {
    return fail(invalid_orchestration_request(
        fmt::format("V2 writer {} may succeed only inside the backend merge fence", request.step_id)));
  }
  // Write access has had its own message above; a missing workspace, a missing access and any
  // other value are refused here, so read-only access must be stated in the plan and is not
  // assumed.
  if (access == nullptr || *access != "read_only") {
    return fail(invalid_orchestration_request(
        fmt::format("V2 agent completion requires read-only workspace authority for {}", request.step_id)));
  }
  QZ_TRY(std::optional<AgentTerminalProof> proof,
         read_agent_terminal_proof(connection, run.id, attempt.node_id, attempt.attempt, request.session_id));
  // A failed read has already returned its own error; an empty optional means that the read worked
  // and found no proof for this attempt and session.
  if (!proof) {
    return fail(invalid_orchestration_request(fmt::format(
        "V2 agent completion has no durable native terminal for {} attempt {}", request.step_id, request.attempt)));
  }
  if (proof->outcome != AgentTerminalOutcome::kSucceeded) {
    const std::string_view outcome = proof->outcome == AgentTerminalOutcome::kFailed ? "failed" : "cancelled";
    return fail(
        invalid_orchestration_request(fmt::format("V2 agent completion native outcome is {}, not succeeded", outcome)));
  }
  // The completion is built from the session id and the stored proof alone. The usage figures in
  // the request are checked for range but do not enter it.
  const BackendStepCompletion completion = agent_attestation_completion(request.session_id, *proof);

  // A repeated request has to be recognised before the status checks below: by then the attempt is
  // no longer running, and the run may have ended too, so they would refuse it.
  if (attempt.status == OrchestrationStepStatus::kSucceeded) {
    QZ_TRY_VOID(verify_agent_completion_proof(connection, run, attempt));
    // A repeat is accepted only if the stored outcome equals the one derived from the proof; a
    // difference is an error and the stored result is left as it is.
    if (!step_outcome_matches(attempt, completion)) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 agent completion replay for {} attempt {} differs from its immutable result", request.step_id,
                      request.attempt)));
    }
    // The empty event list tells the caller that nothing changed and there is nothing to publish.
    return TransitionedAttempt{attempt, {}};
  }
  if (run.status != OrchestrationRunStatus::kRunning) {
    return fail(invalid_orchestration_request(
        fmt::format("V2 agent completion requires a running run, found {}", run_status_text(run.status))));
  }
  if (attempt.status != OrchestrationStepStatus::kRunning) {
    return fail(invalid_orchestration_request(fmt::format("V2 read-only agent task {} cannot complete from {}",
                                                          request.step_id, step_status_text(attempt.status))));
  }
  // At this point the proof says succeeded and both run and attempt are running; `now` is passed
  // on so that the completion uses the time taken before the transaction.
  return complete_attested_agent_task(connection, run, attempt, completion, now);
}

}  // namespace

Result<TransitionedAttempt> complete_v2_agent_task(storage::Database& database, const CompleteV2AgentTaskInput& request,
                                                   const time::Clock& clock) {
  QZ_TRY_VOID(check_request(request));
  // The clock is read before the transaction opens, so time spent waiting for the database is not
  // included.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin V2 agent completion failed",
                                           .commit = "Commit V2 agent completion failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    auto done = complete_in_transaction(connection, request, now);
    // No events means a replay, and only the error context of the commit changes for it. `done` is
    // tested first because a failure holds no value to look into.
    if (done && done->events.empty()) commit.set_context("Commit idempotent V2 agent completion failed");
    return done;
  });
}

}  // namespace qz::orchestration
