/*
 * Marks a step succeeded when durable proof supports it, for frozen-plan steps that are not agent
 * tasks. complete_proven_step validates the request and opens the transaction;
 * complete_in_transaction then checks the run, the attempt and the plan node, derives the
 * completion from stored proof and either recognises a replay or applies the change. The caller
 * supplies no outcome of its own: the derived completion is both what gets written and what a
 * replay is compared with.
 */
#include "orchestration/store/proven_step_completion.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/proof_only_completion.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {
namespace {

Result<TransitionedAttempt> complete_in_transaction(storage::Connection& connection, const ProvenStepRequest& request,
                                                    std::int64_t now) {
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, request.run_id));
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return fail(invalid_orchestration_request("backend V2 completion cannot target a legacy run"));
  // This comes before the replay test, so repeating a completion after the run has ended is
  // refused even if the step did succeed.
  if (run.status == OrchestrationRunStatus::kSucceeded || run.status == OrchestrationRunStatus::kFailed ||
      run.status == OrchestrationRunStatus::kCancelled) {
    return fail(invalid_orchestration_request(
        fmt::format("backend V2 completion requires a nonterminal run, found {}", run_status_text(run.status))));
  }
  // Read without naming an attempt and then compared with the request: if the step has moved on to
  // attempt 3, a request for attempt 2 is stale. The request's attempt is known to be set, since
  // complete_proven_step refuses an empty one.
  QZ_TRY(const OrchestrationStepAttempt attempt, read_step_attempt(connection, run.id, request.step_id, {}));
  if (attempt.attempt != *request.attempt) {
    return fail(
        invalid_orchestration_request(fmt::format("backend V2 completion attempt is stale for {}", request.step_id)));
  }
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, request.step_id));
  // Agent tasks are turned away whatever their proof, because their success belongs to other
  // paths: the merge fence for writers and the session owner's completion for the rest.
  if (frozen_node_kind(*node) == "agent_task") {
    if (plan::is_writer(*node)) {
      return fail(invalid_orchestration_request(
          fmt::format("V2 writer {} may succeed only inside the backend merge fence", request.step_id)));
    }
    return fail(invalid_orchestration_request(
        fmt::format("V2 agent task {} requires exact backend session-owner completion", request.step_id)));
  }
  QZ_TRY(const BackendStepCompletion completion, derive_proof_only_completion(connection, run, attempt));
  // A step that already succeeded is never written again. A matching outcome returns the stored
  // attempt with no events, while a differing one is an error, so a replay cannot replace what was
  // recorded.
  if (attempt.status == OrchestrationStepStatus::kSucceeded) {
    if (step_outcome_matches(attempt, completion)) return TransitionedAttempt{attempt, {}};
    return fail(invalid_orchestration_request(
        fmt::format("backend V2 completion replay for {} attempt {} differs from its canonical durable proof",
                    request.step_id, attempt.attempt)));
  }
  // Authority is sought only once a real change is due, so a replay needs none. It is moved into
  // the apply call and cannot be used a second time here.
  QZ_TRY(std::optional<BackendCompletionAuthority> authority,
         authorize_proof_only_completion(connection, run, attempt));
  if (!authority) {
    return fail(orchestration_error_with_text("Authorize proven V2 completion failed",
                                              "V2 completion authority was unexpectedly absent"));
  }
  return apply_backend_step_completion(connection, run, attempt, completion, std::move(*authority),
                                       "step.backend_proof_validated", now);
}

}  // namespace

Result<TransitionedAttempt> complete_proven_step(storage::Database& database, const ProvenStepRequest& request,
                                                 const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(request.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(request.step_id, "stepId"));
  // The target is part of the request, yet success is the only one accepted; failures and
  // cancellations cannot pass through here.
  if (request.target != OrchestrationStepStatus::kSucceeded) {
    return fail(invalid_orchestration_request("backend V2 completion requires succeeded status"));
  }
  if (!request.attempt || *request.attempt < 1) {
    return fail(invalid_orchestration_request("backend V2 completion requires an exact positive attempt"));
  }
  // Read once before the transaction begins, so time spent waiting for the store is not included.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.begin = "Begin proven V2 completion failed",
                                           .commit = "Commit proven V2 completion failed"};
  return in_store_transaction(database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) {
    auto done = complete_in_transaction(connection, request, now);
    // An empty event list is how a replay shows itself here; it changes only the sentence a failed
    // commit is reported with, and the transaction still commits.
    if (done && done->events.empty()) commit.set_context("Commit idempotent proven V2 completion failed");
    return done;
  });
}

}  // namespace qz::orchestration
