#pragma once
// The backend's own ends of a step attempt: a step of a schema-version-2 run
// is never ended on a caller's word alone, only on a proof the backend holds.
//
// All three run on the connection of the caller's immediate transaction,
// under its lock; none locks, begins, commits or rolls back, and on an error
// the caller abandons the transaction (an event number already taken
// included). Both writes are fenced by the attempt's id and the status the
// caller read: a status another writer changed in between is never
// overwritten. `now` (milliseconds since the Unix epoch) stamps the row and
// every event of one call. Events are returned for the caller to publish
// after its commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/terminal/agent_terminal_proof.hpp"
#include "orchestration/terminal/completion_authority.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

// What a success writes. An absent session, worktree, branch, output or
// token count keeps the stored value; an absent cost writes 0.0 marked
// unknown. A completion that carries an error never matches a stored outcome.
struct BackendStepCompletion {
  OrchestrationStepStatus target = OrchestrationStepStatus::kSucceeded;
  std::optional<std::string> session_id;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> error;
  std::optional<json::Value> output;
  std::optional<double> cost_usd;
  std::optional<std::int64_t> input_tokens;
  std::optional<std::int64_t> output_tokens;
};

// A failed or cancelled end: the one diagnostic that explains it, the native
// usage and the rule that produced it (its trigger, such as
// "step.backend_review_failed").
struct NegativeTerminalAuthority {
  OrchestrationStepStatus target = OrchestrationStepStatus::kFailed;
  std::string diagnostic;
  std::optional<double> cost_usd;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<json::Value> output;
  std::string trigger;
};

struct TransitionedAttempt {
  OrchestrationStepAttempt attempt;        // re-read after the write
  std::vector<OrchestrationEvent> events;  // in append order
};

// Moves an active attempt (running, verifying, waiting_approval, merging)
// to succeeded with the authority minted for exactly it, and appends
// "step.status_changed" with `trigger`. Any other status is the invalid
// request "step status cannot transition from {status} to succeeded".
Result<TransitionedAttempt> apply_backend_step_completion(storage::Connection& connection, const OrchestrationRun& run,
                                                          const OrchestrationStepAttempt& attempt,
                                                          const BackendStepCompletion& completion,
                                                          std::optional<BackendCompletionAuthority> authority,
                                                          std::string_view trigger, std::int64_t now);

// Fails or cancels an attempt that is not yet terminal. The authority is
// checked first (target, a diagnostic that is not blank, finite
// non-negative usage), then an attempt already terminal is handed back
// unchanged with no event.
Result<TransitionedAttempt> apply_backend_terminal_proof(storage::Connection& connection, const OrchestrationRun& run,
                                                         const OrchestrationStepAttempt& attempt,
                                                         const NegativeTerminalAuthority& authority, std::int64_t now);

// Before an interrupted or stale attempt is failed, looks for a positive
// proof that its work succeeded and completes it on that proof: a read-only
// agent task on its attested successful terminal ("step.agent_completed"
// then "step.status_changed"), any other node on its durable proofs. None
// when there is no such proof (a writer agent task never has one here: it
// succeeds only inside the merge fence); refusals of the proof derivation
// mean exactly that, every other failure aborts.
Result<std::optional<TransitionedAttempt>> apply_available_success_proof(storage::Connection& connection,
                                                                         const OrchestrationRun& run,
                                                                         const OrchestrationStepAttempt& attempt,
                                                                         const json::Value& node, std::int64_t now);

// What an attested successful agent terminal writes: the session that ran
// the attempt, the attestation's output and usage (a cost only when known).
[[nodiscard]] BackendStepCompletion agent_attestation_completion(std::string session_id,
                                                                 const AgentTerminalProof& proof);

// Completes an active agent attempt on its attestation's completion (with a
// session, an output and both token counts): appends "step.agent_completed"
// with the binding of the attempt as it will stand, writes the success under
// an authority minted for it, and checks the stored proof against the row
// written. Returns both events, the proof first.
Result<TransitionedAttempt> complete_attested_agent_task(storage::Connection& connection, const OrchestrationRun& run,
                                                         const OrchestrationStepAttempt& attempt,
                                                         const BackendStepCompletion& completion, std::int64_t now);

// Whether the stored attempt already holds every value the completion would
// write: the idempotent replay of a completion.
[[nodiscard]] bool step_outcome_matches(const OrchestrationStepAttempt& attempt,
                                        const BackendStepCompletion& completion);

}  // namespace qz::orchestration
