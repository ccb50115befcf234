#pragma once
// The durable half of giving back a reservation whose session never came
// up: its marker is removed only while it belongs to exactly this owner and
// purpose, is unsettled, and no session row, step attempt or review
// execution names the session. Blocking (the main database).

#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration::managed {

// True when the marker was removed, false when there was none or something
// already refers to the session; "Session {id} durable reservation belongs
// to a different orchestration owner or purpose", the attempt and purpose
// guard's refusal when the owner's attempt is no longer its step's latest
// or its frozen node no longer admits the purpose, "Session {id} durable
// reservation is already settled and cannot be released".
Result<bool, std::string> release_durable_session_reservation(storage::Database& database,
                                                              const std::string& session_id,
                                                              const agents::OrchestrationAgentSessionOwner& owner,
                                                              agents::OrchestrationSessionPurpose purpose);
// The same without the attempt and purpose guard: the rollback of a spawn
// that never came up gives back (or settles) its own marker whatever the
// step has done since, so no reservation outlives a failed start.
Result<bool, std::string> release_rolled_back_spawn_reservation(storage::Database& database,
                                                                const std::string& session_id,
                                                                const agents::OrchestrationAgentSessionOwner& owner,
                                                                agents::OrchestrationSessionPurpose purpose);

}  // namespace qz::orchestration::managed
