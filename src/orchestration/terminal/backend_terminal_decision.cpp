/*
 * Decides from stored evidence whether a step attempt has to end as failed or cancelled, and with
 * which message, usage, output and event type. Gate evidence is derived first for each kind of
 * node; agent tasks then weigh it against the agent's own attestation, while other kinds use it
 * alone. Without negative evidence the result is empty, unless the request allows recovery to end
 * an attempt that was left behind. Nothing is written here: the decision is repacked as the
 * negative authority that the step transition code applies.
 */
#include "orchestration/terminal/backend_terminal_decision.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/plan/plan_terms.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::orchestration {
namespace {

using Decision = std::optional<BackendTerminalDecision>;

// False both for no failure and for a gate failure whose status is something else, such as
// cancelled. Callers that need to tell these apart test the optional itself.
bool is_failed(const std::optional<GateFailure>& failure) {
  return failure && failure->status == OrchestrationStepStatus::kFailed;
}

std::string failure_event(const GateFailure& failure) {
  return failure.event_type.empty() ? std::string("step.backend_gate_failed") : std::string(failure.event_type);
}

// For ends that rest on recovery rather than on evidence: the usage is left at its defaults and
// the absent output keeps the stored one when the decision is applied.
BackendTerminalDecision recovery_decision(std::string message, std::string_view event_type,
                                          OrchestrationStepStatus status) {
  return {TerminalUsage{}, std::move(message), std::nullopt, std::string(event_type), status};
}

// Negative evidence decides first and does not depend on the request. Only without it do the
// recovery rules apply, and these take their final status from request.requested.
Result<Decision> decide_gate_step(std::string_view kind, const OrchestrationStepAttempt& attempt,
                                  GateTerminalProof proof, const TerminalDecisionRequest& request) {
  if (proof.failure) {
    if (proof.failure->diagnostic.empty()) {
      return fail(orchestration_error_with_text("Derive V2 gate terminal proof failed",
                                                "negative durable evidence has no diagnostic"));
    }
    json::Value output = gate_evidence_output(proof);
    std::string event = failure_event(*proof.failure);
    // Only the diagnostic string is moved out of the failure, so its status can still be read at
    // the end of the same initializer. The output and the event name were built beforehand.
    return Decision{BackendTerminalDecision{proof.usage, std::move(proof.failure->diagnostic), std::move(output),
                                            std::move(event), proof.failure->status}};
  }
  // Review and command gates without a failure yield no decision even in stale recovery, so they
  // are not ended on staleness alone.
  if (!request.stale_recovery || kind == "review_gate" || kind == "command_gate") return Decision{};
  if (kind == "approval_gate") {
    return Decision{recovery_decision(
        fmt::format("Backend recovery cancelled the pending approval for stale V2 gate {} before a native decision "
                    "was committed",
                    attempt.node_id),
        "step.backend_stale_approval_cancelled", request.requested)};
  }
  return Decision{recovery_decision(
      fmt::format("Backend terminalized non-model V2 {} step {} before a successful proof was committed", kind,
                  attempt.node_id),
      "step.backend_non_model_terminalized", request.requested)};
}

// A writer whose agent finished but whose merge never began: interrupted,
// unless a merge intent or a finished merge says otherwise.
Result<Decision> interrupt_stale_writer(storage::Connection& connection, const OrchestrationRun& run,
                                        const OrchestrationStepAttempt& attempt, const AgentTerminalProof& attestation,
                                        const GateTerminalProof& proof) {
  // Both conditions, a stale request and a run already stored as recovering, are needed before a
  // finished writer may be interrupted.
  if (run.status != OrchestrationRunStatus::kRecovering) {
    return fail(invalid_orchestration_request(
        fmt::format("stale writer recovery for {} attempt {} requires the durable recovering run fence",
                    attempt.node_id, attempt.attempt)));
  }
  auto merge = read_merge_intent(connection, {run.id, attempt.node_id, attempt.attempt});
  if (!merge) return fail(orchestration_sqlite_error("Read stale writer merge fence failed", merge.error()));
  if (merge->has_value()) {
    const std::string& status = std::get<5>(**merge);
    // An open intent leaves it unsettled whether the merge took effect. Failing the attempt now
    // could contradict a merge that did, so the merge has to be settled first.
    if (status == "intent") {
      return fail(invalid_orchestration_request(
          fmt::format("writer {} attempt {} has an unreconciled merge intent; merge recovery must settle it before "
                      "stale-attempt recovery",
                      attempt.node_id, attempt.attempt)));
    }
    // Any row that is not an open intent is an inconsistency, since the attempt is still being
    // treated as unfinished. It ends in an error and not in a decision, so the attempt stays as it
    // is for inspection.
    const std::string detail = status == "completed"
                                   ? fmt::format("writer {} attempt {} is active despite a completed durable merge",
                                                 attempt.node_id, attempt.attempt)
                                   : fmt::format("writer {} attempt {} has invalid durable merge status {}",
                                                 attempt.node_id, attempt.attempt, status);
    return fail(orchestration_error_with_text("Resolve stale writer merge fence failed", detail));
  }
  QZ_TRY(TerminalUsage usage, sum_terminal_usage(attested_usage(attestation), proof.usage));
  // The status is fixed to failed and ignores the requested one. The agent's output is kept next
  // to the gate evidence, so the finished but unmerged work stays on record.
  return Decision{BackendTerminalDecision{
      usage,
      fmt::format("Backend recovery interrupted writer {} attempt {} after native completion but before a durable "
                  "merge intent was committed",
                  attempt.node_id, attempt.attempt),
      writer_terminal_output(attestation, proof), "step.backend_stale_writer_interrupted",
      OrchestrationStepStatus::kFailed}};
}

Result<Decision> decide_agent_step(storage::Connection& connection, const OrchestrationRun& run,
                                   const OrchestrationStepAttempt& attempt, const json::Value& node,
                                   GateTerminalProof proof, const TerminalDecisionRequest& request) {
  QZ_TRY(const std::optional<AgentTerminalProof> attestation,
         read_agent_terminal_proof(connection, run.id, attempt.node_id, attempt.attempt, attempt.session_id));
  const bool writer = plan::is_writer(node);
  const bool attested_success = attestation && attestation->outcome == AgentTerminalOutcome::kSucceeded;
  // A gate failure skips this branch even for a stale writer, because real negative evidence
  // explains the end better than an interruption does.
  if (writer && !proof.failure && attested_success && request.stale_recovery) {
    return interrupt_stale_writer(connection, run, attempt, *attestation, proof);
  }
  // No negative evidence: the gates report no failure and the agent either has no attestation or
  // succeeded. Only an attempt that is still pending or ready may then be ended, and only when the
  // request allows it; a running one gets no decision.
  if (!proof.failure && (!attestation || attested_success)) {
    const bool unscheduled =
        attempt.status == OrchestrationStepStatus::kPending || attempt.status == OrchestrationStepStatus::kReady;
    if (!request.allow_pre_dispatch || !unscheduled) return Decision{};
    return Decision{recovery_decision("Backend recovery terminalized an agent attempt before provider dispatch",
                                      "step.backend_pre_dispatch_terminalized", request.requested)};
  }
  // A writer with a gate failure but no attestation stays undecided. This return also guarantees
  // the attestation that the writer output below dereferences.
  if (writer && !attestation) return Decision{};

  const bool attestation_failed = attestation && attestation->outcome == AgentTerminalOutcome::kFailed;
  // Failed outranks cancelled, whichever source reports it. A cancelled gate with a failed
  // attestation gives failed.
  const auto status = is_failed(proof.failure) || attestation_failed ? OrchestrationStepStatus::kFailed
                                                                     : OrchestrationStepStatus::kCancelled;
  // The message comes from the source that set the status, with the gate preferred when both
  // agree. With a cancelled gate and a failed agent, the agent's message is used, since the gate's
  // would explain a cancellation. The last branch is reached only without a gate failure, so the
  // attestation exists there.
  std::optional<std::string> message;
  if (is_failed(proof.failure)) {
    message = proof.failure->diagnostic;
  } else if (attestation_failed) {
    message = attestation->error_message;
  } else if (proof.failure) {
    message = proof.failure->diagnostic;
  } else {
    message = attestation->error_message;
  }
  if (!message || message->empty()) {
    return fail(orchestration_error_with_text("Derive V2 agent terminal proof failed",
                                              "negative native evidence has no diagnostic"));
  }
  // The attestation can be missing only for a non-writer with a gate failure; its usage then
  // counts as the default before the gate usage is added.
  const TerminalUsage agent_usage = attestation ? attested_usage(*attestation) : TerminalUsage{};
  QZ_TRY(TerminalUsage usage, sum_terminal_usage(agent_usage, proof.usage));
  std::optional<json::Value> output;
  if (writer) {
    output = writer_terminal_output(*attestation, proof);
  } else if (attestation) {
    output = attestation->output;
  }
  // Any gate failure names the event, even when the status and the message came from the
  // attestation.
  std::string event = proof.failure ? failure_event(*proof.failure) : std::string("step.agent_terminal_attested");
  return Decision{BackendTerminalDecision{usage, std::move(*message), std::move(output), std::move(event), status}};
}

}  // namespace

json::Value gate_evidence_output(const GateTerminalProof& proof) {
  return json::Object{{"commandExecutions", proof.command_executions},
                      {"reviewExecutions", proof.review_executions},
                      {"approvals", proof.approvals}};
}

// Nests both results under separate keys, so the agent's own output cannot collide with the names
// of the gate evidence.
json::Value writer_terminal_output(const AgentTerminalProof& attestation, const GateTerminalProof& proof) {
  return json::Object{{"agentOutput", attestation.output}, {"preMergeOutput", gate_evidence_output(proof)}};
}

TerminalUsage attested_usage(const AgentTerminalProof& attestation) {
  return {attestation.cost_usd, attestation.input_tokens, attestation.output_tokens};
}

Result<std::optional<BackendTerminalDecision>> derive_backend_terminal_decision(
    storage::Connection& connection, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt,
    const json::Value& node, const TerminalDecisionRequest& request) {
  const std::string* kind = plan::string_member(node, "kind");
  if (kind == nullptr) {
    return fail(invalid_orchestration_request(fmt::format("V2 node {} has no kind", attempt.node_id)));
  }
  // Derived for agent tasks too, since gate evidence on the same attempt can turn a successful
  // agent into a negative end.
  QZ_TRY(GateTerminalProof proof, derive_gate_terminal_proof(connection, {run.id, attempt.node_id, attempt.attempt}));
  if (*kind != "agent_task") return decide_gate_step(*kind, attempt, std::move(proof), request);
  return decide_agent_step(connection, run, attempt, node, std::move(proof), request);
}

Result<std::optional<NegativeTerminalAuthority>> derive_negative_terminal_authority(
    storage::Connection& connection, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt,
    const json::Value& node, const TerminalDecisionRequest& request) {
  QZ_TRY(std::optional<BackendTerminalDecision> decision,
         derive_backend_terminal_decision(connection, run, attempt, node, request));
  if (!decision) return std::optional<NegativeTerminalAuthority>{};
  // Filled by position, so the order must match the fields of NegativeTerminalAuthority: the
  // message becomes the diagnostic and the event type becomes the trigger. The status passes
  // through unchecked, and apply_backend_terminal_proof refuses anything but failed or cancelled.
  return std::optional<NegativeTerminalAuthority>{NegativeTerminalAuthority{
      decision->status, std::move(decision->message), decision->usage.cost_usd, decision->usage.input_tokens,
      decision->usage.output_tokens, std::move(decision->output), std::move(decision->event_type)}};
}

}  // namespace qz::orchestration
