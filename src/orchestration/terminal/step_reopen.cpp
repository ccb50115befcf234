/*
 * Settles the books of a failed or cancelled attempt and decides whether its step may be opened
 * again. The preparation first refuses unattested usage, then, for an agent attempt with a session
 * under the newer plan schema, runs the reconciliation and the budget check, and finally looks for
 * an exhausted budget. Reconciliation computes output, usage and error text from the agent
 * attestation and the gate proof, compares them with the stored row, and writes the row and an
 * event when they differ. Both functions expect the caller's transaction to be open, since a
 * refusal can follow a write.
 */
#include "orchestration/terminal/step_reopen.hpp"

#include <fmt/format.h>

#include "orchestration/budget/budget_exhaustion.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"
#include "orchestration/terminal/backend_terminal_decision.hpp"
#include "orchestration/terminal/gate_terminal_proof.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kReconcileContext = "Apply V2 terminal accounting reconciliation failed";

bool is_negative_end(OrchestrationStepStatus status) {
  return status == OrchestrationStepStatus::kFailed || status == OrchestrationStepStatus::kCancelled;
}

// Picks the error text by precedence. A failed gate's diagnostic comes first; without a failed
// gate the order is the attestation's message, a cancelled gate's diagnostic, then the message
// already stored. A failed gate with an empty diagnostic skips all of those and gets the fixed
// sentence. The result is never left unset, so a reconciled attempt always has an error text.
std::string reconciled_error(const OrchestrationStepAttempt& attempt, const AgentTerminalProof& attestation,
                             const std::optional<GateFailure>& failure) {
  const bool failed_gate = failure && failure->status == OrchestrationStepStatus::kFailed;
  if (failed_gate && !failure->diagnostic.empty()) return failure->diagnostic;
  if (!failed_gate) {
    if (attestation.error_message) return *attestation.error_message;
    if (failure && !failure->diagnostic.empty()) return failure->diagnostic;
    if (attempt.error_message) return *attempt.error_message;
  }
  return fmt::format("Run terminal fence retained a successful native terminal for accounting while step remained {}",
                     step_status_text(attempt.status));
}

// Two unknown costs are equal, but unknown and 0.0 are not, so a change from one to the other
// still causes a write.
bool same_cost(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

Result<ReconciledAccounting> reconcile_terminal_accounting(storage::Connection& connection, const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& attempt,
                                                           std::int64_t now_ms) {
  // Returned as a success with settled false and the attempt untouched; prepare_step_reopen turns
  // it into a refusal.
  const ReconciledAccounting not_settled{false, attempt, std::nullopt};
  if (!is_negative_end(attempt.status)) return not_settled;
  QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, attempt.node_id));
  // A node without a kind also lands here, because an empty optional differs from the literal.
  if (frozen_node_kind(*node) != "agent_task") return not_settled;
  QZ_TRY(const std::optional<AgentTerminalProof> attestation,
         read_agent_terminal_proof(connection, run.id, attempt.node_id, attempt.attempt, attempt.session_id));
  if (!attestation) return not_settled;
  QZ_TRY(const GateTerminalProof proof,
         derive_gate_terminal_proof(connection, {run.id, attempt.node_id, attempt.attempt}));

  // Gate evidence shapes the output and the usage of writers only. For other agents the proof
  // still matters, since its failure can supply the error text below.
  const bool writer = plan::is_writer(*node);
  const json::Value output = writer ? writer_terminal_output(*attestation, proof) : attestation->output;
  TerminalUsage usage = attested_usage(*attestation);
  if (writer) {
    // For example, an agent cost of 0.20 and a review cost of 0.05 give the writer's step 0.25.
    QZ_TRY(usage, sum_terminal_usage(usage, proof.usage));
  }
  const std::string error = reconciled_error(attempt, *attestation, proof.failure);

  // Makes repeated calls harmless: once the row holds the proven values, a second call returns
  // here without another update or event. Every column that the update derives from the proofs has
  // to be compared here, or a difference in it would go unnoticed.
  if (attempt.output == output && attempt.error_message == error && same_cost(attempt.cost_usd, usage.cost_usd) &&
      attempt.input_tokens == usage.input_tokens && attempt.output_tokens == usage.output_tokens) {
    return ReconciledAccounting{true, attempt, std::nullopt};
  }
  QZ_TRY(const std::string output_text, encode_json_column(output, "reconciled V2 terminal output"));
  // An unknown cost is stored as 0.0 with cost_usd_known false, so readers of the row need the
  // flag to tell it from a real zero. The status itself is not changed, only used in the
  // condition.
  auto changed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET output_json = ?1, error_message = ?2, cost_usd = ?3, "
      "cost_usd_known = ?4, input_tokens = ?5, output_tokens = ?6, updated_at = ?7 "
      "WHERE id = ?8 AND status = ?9 AND attempt = ?10",
      output_text, error, usage.cost_usd.value_or(0.0), usage.cost_usd.has_value(), usage.input_tokens,
      usage.output_tokens, now_ms, attempt.id, step_status_text(attempt.status), attempt.attempt);
  if (!changed) return fail(orchestration_sqlite_error(kReconcileContext, changed.error()));
  // Zero rows means the attempt no longer has the status or number that the proofs were read for,
  // so the new values must not be recorded.
  if (*changed != 1) {
    return fail(orchestration_error_with_text(kReconcileContext, "terminal step lost its exact status/attempt fence"));
  }
  // Unlike the row, the event shows an unknown cost as null rather than as 0.0.
  json::Value payload =
      json::Object{{"attempt", attempt.attempt},
                   {"status", step_status_text(attempt.status)},
                   {"sessionId", attempt.session_id ? json::Value(*attempt.session_id) : json::Value(nullptr)},
                   {"costUsd", usage.cost_usd ? json::Value(*usage.cost_usd) : json::Value(nullptr)},
                   {"inputTokens", usage.input_tokens},
                   {"outputTokens", usage.output_tokens},
                   {"trigger", "step.native_terminal_handoff"}};
  QZ_TRY(OrchestrationEvent event, append_run_event(connection, run.id, attempt.node_id,
                                                    "step.terminal_accounting_reconciled", std::move(payload), now_ms));
  // Read back by exact attempt number, so the caller continues with the values as stored instead
  // of a patched copy.
  QZ_TRY(OrchestrationStepAttempt stored,
         read_step_attempt(connection, run.id, attempt.node_id, {true, attempt.attempt}));
  return ReconciledAccounting{true, std::move(stored), std::move(event)};
}

Result<OrchestrationStepAttempt> prepare_step_reopen(storage::Connection& connection, const OrchestrationRun& run,
                                                     const OrchestrationStepAttempt& latest, std::int64_t now_ms) {
  // The run's and the step's messages are both tested, before any write, because either one alone
  // can carry the unattested mark.
  if (run.error_message && has_unattested_usage_prefix(*run.error_message)) {
    return fail(invalid_orchestration_request(
        "the run cannot be retried or reassigned because provider usage after dispatch was not attested"));
  }
  if (latest.error_message && has_unattested_usage_prefix(*latest.error_message)) {
    return fail(invalid_orchestration_request(
        "the step cannot be retried or reassigned because provider usage after dispatch was not attested"));
  }
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  OrchestrationStepAttempt continued = latest;
  // Attempts outside this condition, such as those of gates, older plans or agents that never got
  // a session, continue unchanged and skip the budget check.
  if (v2 && is_negative_end(latest.status) && latest.session_id) {
    QZ_TRY(const json::Value* node, find_frozen_plan_node(run.plan, latest.node_id));
    if (frozen_node_kind(*node) == "agent_task") {
      QZ_TRY(ReconciledAccounting reconciled, reconcile_terminal_accounting(connection, run, latest, now_ms));
      if (!reconciled.settled) {
        return fail(invalid_orchestration_request(fmt::format(
            "V2 step {} terminal accounting is not settled; retry or reassignment is unsafe", latest.node_id)));
      }
      continued = std::move(reconciled.attempt);
      // Runs after reconciliation so that whatever it reads on this connection already includes
      // the corrected usage.
      QZ_TRY_VOID(check_reopen_budget(connection, run, latest.node_id));
    }
  }
  // Applies to every run, whatever its schema or node kind: a single exhaustion event anywhere in
  // the run blocks all its steps.
  auto exhausted = storage::query_one_value(
      connection,
      "SELECT EXISTS (SELECT 1 FROM orchestration_events WHERE run_id = ?1 AND event_type = 'run.budget_exhausted')",
      &storage::Row::boolean, run.id);
  if (!exhausted) return fail(orchestration_sqlite_error("Read terminal budget authority failed", exhausted.error()));
  if (*exhausted) {
    return fail(invalid_orchestration_request(
        "the run cannot be reopened after its frozen orchestration budget was exhausted"));
  }
  return continued;
}

}  // namespace qz::orchestration
