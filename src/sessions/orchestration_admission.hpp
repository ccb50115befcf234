#pragma once
// Whether a session id may be created at all, given what the orchestration
// knows of it: its durable managed-session marker, its appearance in the
// orchestration tables, the review event registry and the orchestration
// session registry. And the purpose check of a reservation that is about to
// spawn its session. Both only read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"
#include "sessions/orchestration_binding.hpp"

namespace qz::agents {
class ManagedSessionCancellation;
}
namespace qz::storage {
class Database;
}

namespace qz::sessions {

// Admitted, or the refusal: the id check's text; a store failure's text;
// the registries' texts; "Managed orchestration session creation requires a
// recognized purpose"; "Session {id} already has a different orchestration
// owner"; "Session {id} has managed orchestration ownership without an
// exact active durable marker"; "Session {id} has a different or settled
// durable orchestration owner"; "Session {id} is reserved for managed
// orchestration and cannot be created through the generic session
// lifecycle"; "Orchestration session purpose requires an explicit owner".
// Blocking (database): run it on the blocking pool.
Result<void, std::string> admit_orchestration_session_ownership(
    storage::Database* database, agents::ManagedSessionCancellation& registry, std::string_view session_id,
    const std::optional<agents::OrchestrationAgentSessionOwner>& owner,
    std::optional<agents::OrchestrationSessionPurpose> purpose);

// Materialises the step workspace of a reservation (the orchestration's).
using StepWorkspaceMaterializer = std::function<Result<OrchestrationSessionBinding, std::string>()>;

// A private review never spawns through here; otherwise the materialised
// node must be of the reservation's kind ("Session {id} orchestration
// reservation purpose {purpose} differs from its frozen node purpose").
Result<OrchestrationSessionBinding, std::string> check_reservation_purpose(
    std::string_view session_id, agents::OrchestrationSessionPurpose purpose,
    const StepWorkspaceMaterializer& materialize_step_workspace);

}  // namespace qz::sessions
