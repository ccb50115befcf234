#pragma once
// The live record of a session rebuilt from its stored row: identity,
// workspace and settings as the row keeps them (the creation instant in the
// record's own "Z" form), in the status the caller restores it to.

#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::sessions {

[[nodiscard]] agents::LiveSessionRecord live_record_from_row(const storage::PersistedSession& row,
                                                             agents::AgentId agent,
                                                             std::optional<std::string> workspace,
                                                             agents::LiveSessionStatus status);

}  // namespace qz::sessions
