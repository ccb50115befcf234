#pragma once
// The durable guards of a managed session: a session acts for a step only
// while the store says it should. Each guard reads the run with its attempts
// and compares exactly; the registration puts a session into the registry
// only once those reads and the durable reservation succeed. Blocking (the
// main database): run on the blocking pool. Lock order: the registry's lock,
// then the database's; never the other way.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

// The run's backend duration deadline (Unix ms), none without one.
using PromptBudgetFence = std::optional<std::int64_t>;

// The owner's attempt, which must be its step's latest.
Result<OrchestrationStepAttempt, std::string> load_current_step_attempt(storage::Database& database,
                                                                        const OrchestrationAgentSessionOwner& owner);
// The same, and the purpose check below, on a run already read.
Result<OrchestrationStepAttempt, std::string> current_step_attempt_of(const OrchestrationRunWithSteps& run,
                                                                      const OrchestrationAgentSessionOwner& owner);
Result<void, std::string> check_session_purpose_of(const OrchestrationRunWithSteps& run,
                                                   const OrchestrationAgentSessionOwner& owner,
                                                   OrchestrationSessionPurpose purpose);
// A session may be bound only while the run runs and the attempt is active.
Result<void, std::string> check_agent_session_attempt(storage::Database& database,
                                                      const OrchestrationAgentSessionOwner& owner);
// A prompt or a tool use goes to a managed session only while the run and
// the attempt run, the session is the attempt's durable binding and the
// budget fence admits it.
Result<PromptBudgetFence, std::string> check_prompt_dispatch(storage::Database& database, std::string_view session_id,
                                                             const OrchestrationAgentSessionOwner& owner);
// The attempt is current and its frozen node admits the purpose.
Result<void, std::string> check_session_purpose_binding(storage::Database& database,
                                                        const OrchestrationAgentSessionOwner& owner,
                                                        OrchestrationSessionPurpose purpose);
// Which purposes a frozen node may carry: "Managed session purpose {p} is
// incompatible with frozen orchestration node {id} ({kind})".
Result<void, std::string> check_session_purpose(storage::Database& database,
                                                const OrchestrationAgentSessionOwner& owner,
                                                OrchestrationSessionPurpose purpose);
// Whether a command gate lies downstream of the node before any merge,
// review or approval barrier.
[[nodiscard]] bool has_downstream_command_gate(const json::Value& plan, std::string_view node_id);

// Reserves the session for the owner and purpose, in memory and durably;
// the existing entry of exactly that ownership is returned as existing.
Result<std::pair<EntryHandle, bool>, std::string> register_managed_session(ManagedSessionRegistry& registry,
                                                                           storage::Database& database,
                                                                           std::string_view session_id,
                                                                           const OrchestrationAgentSessionOwner& owner,
                                                                           OrchestrationSessionPurpose purpose);

}  // namespace qz::orchestration::managed
