#pragma once
// A step transition request held against the run's frozen plan before the
// store sees it. Older runs pass unchecked. On a schema-version-2 run a
// non-terminal target carries no result or usage, a negative terminal loses
// them (the backend derives a failure from its own evidence), and only a
// start of an agent task (or of a review gate that names a session) carries
// a binding, which is then replaced by the durable binding of the attempt's
// backend-owned session: never merged with what the interface sent.
//
// Blocking (the main database and the file system); changes nothing
// durable. The registry lock is held only for the session look-up.

#include <cstdint>
#include <string>
#include <string_view>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "orchestration/store/step_transition.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {
class ManagedSessionRegistry;
}

namespace qz::orchestration {

// True for a schema-version-2 run, false for an older one; on success the
// request is what the store is to receive. A null registry refuses any
// binding with "Orchestration session registry is unavailable".
Result<bool, std::string> prepare_frozen_step_transition(managed::ManagedSessionRegistry* registry,
                                                         storage::Database& database, StepTransitionRequest& request);

// The session must be a live agent-turn session of exactly this owner whose
// frozen provider configuration is in force; the first failing check is
// reported. Changes nothing.
Result<void, std::string> verify_agent_session_binding(managed::ManagedSessionRegistry& registry,
                                                       std::string_view session_id,
                                                       const agents::OrchestrationAgentSessionOwner& owner);

}  // namespace qz::orchestration
