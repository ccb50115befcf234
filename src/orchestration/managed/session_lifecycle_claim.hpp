#pragma once
// The claims and proofs the managed-session commands share so that a close,
// a send and a run's cancellation of one session never overlap, and so that
// a cancelled spawn is known to be settled only from its durable marker.
//
// The lifecycle claim is the session core's set of sessions in a lifecycle
// transition (agents/session_tables/lifecycle_transitions), handed out by its
// type: a membership, never waited for. The proofs read the session's marker in the main
// database (blocking: run them on the blocking pool).

#include <optional>
#include <string>
#include <string_view>

#include "agents/events/orchestration_sessions.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "core/result.hpp"
#include "orchestration/managed/session_registry.hpp"

namespace qz::agents {
class ReviewEventRegistry;
}

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

// The claim, or none when the session is already in a transition; only a
// poisoned set is an error ("Session lifecycle lock poisoned: ...").
Result<std::optional<agents::SessionLifecycleClaim>, std::string> lock_session_lifecycle(
    agents::LifecycleTransitions& transitions, std::string_view session_id);
// None at once when the caller already holds the claim; otherwise the claim,
// and a session already claimed is "A lifecycle transition is already in
// progress for session {id}".
Result<std::optional<agents::SessionLifecycleClaim>, std::string> lock_session_lifecycle_unless_held(
    agents::LifecycleTransitions& transitions, std::string_view session_id, bool already_held);
// The same as a claim the caller must get.
Result<agents::SessionLifecycleClaim, std::string> require_session_lifecycle(agents::LifecycleTransitions& transitions,
                                                                             std::string_view session_id);

// Whether the marker of a claimed spawn is settled; the marker must still be
// the one the entry was reserved with: "Session {id} claimed spawn has no
// durable orchestration reservation", "Session {id} claimed spawn no longer
// matches its durable orchestration generation".
Result<bool, std::string> check_claimed_spawn_generation(storage::Database& database, std::string_view session_id,
                                                         const OrchestrationSessionEntry& entry);
// The same, except that a reviewer session may have left no marker: then it
// is settled once neither the review event registry (none: it holds none)
// nor the installed orchestration registry still holds it.
Result<bool, std::string> claimed_spawn_is_settled(agents::ReviewEventRegistry* review_events,
                                                   const agents::OrchestrationSessionSlot& sessions,
                                                   storage::Database& database, std::string_view session_id,
                                                   const OrchestrationSessionEntry& entry);

}  // namespace qz::orchestration::managed
