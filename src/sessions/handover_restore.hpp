#pragma once
// Rebuilding the live record of a session reserved as a handover source from
// its stored row, for a restart that must keep the reservation: the row's
// identity and workspace unchanged, the agent kind decoded, the stored time
// checked, and an isolated workspace proven to be the checkout it claims.
// Blocking (git, file system for the containment check): run it on the
// blocking pool.

#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::sessions {

// Failures, in the order checked: "Persisted session {id} is not reserved as
// a handover source", "Unknown persisted agent id for handover restore:
// {agent id}" (only claude_code, codex and opencode are restored), "Invalid
// persisted session timestamp: {error}", then the containment check's own
// text for a row that records a worktree.
Result<agents::LiveSessionRecord, std::string> handover_restore_record_from_row(const storage::PersistedSession& row);

}  // namespace qz::sessions
