#pragma once
// Proofs from durable rows alone that a writer was merged and that a gate
// step did its work. A writer's completed merge operation is the proof of
// its merge and of the snapshot it was merged at; a gate that verifies
// writers is proven by the evidence recorded under each writer's attempt at
// that snapshot, a gate standing alone by what its own attempt recorded.
// Reads only, on the caller's connection inside its transaction.

#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

struct WriterMergeProof {
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;
};

// The completed merge of exactly this writer attempt, bound to it by its
// operation key and to its durable branch.
Result<WriterMergeProof> read_writer_merge_proof(storage::Connection& connection, std::string_view run_id,
                                                 const OrchestrationStepAttempt& writer);

// Each a single evidence object with one verified writer, else an array in
// the writers' authored order.
Result<json::Value> prove_review_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                           const OrchestrationStepAttempt& gate);
Result<json::Value> prove_command_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                            const OrchestrationStepAttempt& gate, const json::Value& gate_node);
Result<json::Value> prove_approval_gate_step(storage::Connection& connection, const OrchestrationRun& run,
                                             const OrchestrationStepAttempt& gate);

}  // namespace qz::orchestration
