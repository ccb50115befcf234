#pragma once
// Completion of the nodes that run no agent (merge barriers and the review,
// command and approval gates) from the durable evidence that proves them,
// and the authority under which such a completion may be written. Reads
// only, on the caller's connection inside its transaction.

#include <optional>

#include "core/result.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"
#include "orchestration/terminal/completion_authority.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

// The succeeded completion a gate or barrier's durable proofs support: the
// proof document as output, zero usage with the cost known. Every refusal is
// an invalid request and means there is no positive proof to offer: "V2 node
// {id} has no proof-only completion kind", "V2 agent task {id} cannot use
// proof-only gate completion", "V2 node {id} has unsupported proof-only
// completion kind {kind}". Neither the attempt's status nor the plan's
// schema is looked at; callers check those.
Result<BackendStepCompletion> derive_proof_only_completion(storage::Connection& connection, const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& attempt);

// None for a run of an older schema. A writer's attempt that has not
// succeeded is refused ("V2 writer {id} may succeed only inside the backend
// merge fence"), as is a node without a terminal kind ("V2 node {id} has no
// terminal kind", "V2 node {id} has unsupported terminal kind {kind}"),
// and the node must carry the durable proof its kind requires; then the
// authority of exactly this attempt.
Result<std::optional<BackendCompletionAuthority>> authorize_proof_only_completion(
    storage::Connection& connection, const OrchestrationRun& run, const OrchestrationStepAttempt& attempt);

}  // namespace qz::orchestration
