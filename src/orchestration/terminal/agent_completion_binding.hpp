#pragma once
// The proof that ties a succeeded agent step to what its attempt holds: the
// payload of its "step.agent_completed" run event carries a binding digest
// over the attempt's identity, session, output and usage. It is recomputed
// from the attempt as stored whenever it is checked, so any later change to
// those values breaks the proof.

#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

// SHA-256, as 64 lower-case hex digits, of the compact JSON array [label, run
// id, attempt row id, step id, attempt number, session id, output (members
// in their stored order), cost or null when unknown, input tokens, output
// tokens]; an integral cost keeps its ".0". A cost that is not finite fails
// with "Encode V2 agent completion binding failed: " and the reason.
Result<std::string> agent_completion_binding(std::string_view run_id, const OrchestrationStepAttempt& attempt,
                                             std::string_view session_id);

// Checks the newest "step.agent_completed" event of the attempt (by its
// payload's attempt number): its attemptId, sessionId and binding must be
// the attempt's row id, its session and the recomputed binding. The invalid
// requests "V2 agent task {step} attempt {n} has no backend-owned session
// binding", "... has no backend completion proof" and "... has an invalid
// backend completion proof"; a read failure is "Read V2 agent completion
// proof failed: " + the cause.
Result<void> verify_agent_completion_proof(storage::Connection& connection, const OrchestrationRun& run,
                                           const OrchestrationStepAttempt& attempt);

}  // namespace qz::orchestration
