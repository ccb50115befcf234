#pragma once
// In a schema-version-2 run a step's own "succeeded" is not enough for
// anything downstream to rely on: each succeeded step must still carry the
// durable proof its kind requires, and each skipped step an authorized
// skip. These checks are that rule for one succeeded attempt, for a node
// about to start, for a merge barrier and for the run about to succeed.
// Reads only, on the caller's connection inside its transaction.

#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

// By kind: a merge barrier's ancestors, a writer's completed merge, a
// read-only agent's completion proof, a gate's step proof.
Result<void> check_v2_success_proof(storage::Connection& connection, const OrchestrationRun& run,
                                    const OrchestrationStepAttempt& succeeded);

// Every dependency of the node is proven succeeded or skipped with authority.
Result<void> check_v2_dependencies_ready(storage::Connection& connection, const OrchestrationRun& run,
                                         std::string_view node_id);

// Everything upstream of the merge node is complete and proven.
Result<void> check_merge_barrier(storage::Connection& connection, const OrchestrationRun& run,
                                 std::string_view merge_id);

// The durable steps are exactly the plan's nodes and each is complete and
// proven; a run of an older plan passes at once.
Result<void> audit_v2_run_success(storage::Connection& connection, const OrchestrationRun& run);

}  // namespace qz::orchestration
