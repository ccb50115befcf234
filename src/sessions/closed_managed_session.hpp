#pragma once
// What the application keeps in memory for a managed session that has been
// closed and settled, and its removal: the session's mode, its CLI
// conversation id, its prompt lock, its prompted-tool history and its
// control requests still waiting for an answer (dropped unanswered, which
// wakes their waiters). Each table is taken and released in turn.

#include <string>

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

void discard_managed_session_state(agents::AppState& state, const std::string& session_id);

// Marks the live record closed, then discards the state above.
void drop_closed_managed_session(agents::AppState& state, const std::string& session_id);

}  // namespace qz::sessions
