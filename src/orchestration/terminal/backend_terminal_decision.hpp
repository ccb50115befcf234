#pragma once
// How the backend ends a step attempt that its agent did not end itself (a
// requested failure or cancellation, stale-attempt recovery, the
// reconciliation of execution proofs), decided from durable evidence only:
// the attempt's agent terminal attestation and the proof of its gates. A
// failed gate or a failed attestation always fails the attempt; fixed
// recovery texts stand in only where evidence is missing altogether. Reads
// only, on the caller's connection inside its immediate transaction.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/budget/usage_ranges.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"
#include "orchestration/terminal/gate_terminal_proof.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

struct BackendTerminalDecision {
  TerminalUsage usage;
  std::string message;
  std::optional<json::Value> output;
  std::string event_type;
  OrchestrationStepStatus status = OrchestrationStepStatus::kFailed;  // failed or cancelled
};

struct TerminalDecisionRequest {
  OrchestrationStepStatus requested = OrchestrationStepStatus::kFailed;
  bool allow_pre_dispatch = false;  // an agent attempt never dispatched may be ended
  bool stale_recovery = false;      // its owner or process is gone
};

// None: the attempt must not be ended on this basis.
Result<std::optional<BackendTerminalDecision>> derive_backend_terminal_decision(storage::Connection& connection,
                                                                                const OrchestrationRun& run,
                                                                                const OrchestrationStepAttempt& attempt,
                                                                                const json::Value& node,
                                                                                const TerminalDecisionRequest& request);

// The decision as the authority with which the negative terminal is written
// (its event type becomes the authority's trigger); none without one.
Result<std::optional<NegativeTerminalAuthority>> derive_negative_terminal_authority(
    storage::Connection& connection, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt,
    const json::Value& node, const TerminalDecisionRequest& request);

// {commandExecutions, reviewExecutions, approvals} of a gate proof.
[[nodiscard]] json::Value gate_evidence_output(const GateTerminalProof& proof);
// {agentOutput, preMergeOutput}: what a writer's attempt ends with.
[[nodiscard]] json::Value writer_terminal_output(const AgentTerminalProof& attestation, const GateTerminalProof& proof);
[[nodiscard]] TerminalUsage attested_usage(const AgentTerminalProof& attestation);

}  // namespace qz::orchestration
