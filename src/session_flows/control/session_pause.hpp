#pragma once
// Pausing a session's agent process while keeping the session: the ordinary
// pause leaves the session idle until something starts a new agent for it;
// the handover pause reserves the session durably as a handover source
// (row first, then the live record, then the stop), which ordinary pauses
// and prompts then refuse.
//
// Both refuse orchestration-owned sessions, hold the session's lifecycle
// claim and the worktree lifecycle guard for their whole run (released
// guard first), respect a supervised merge-integration run that owns the
// session, take the agent out of the live-agent table and stop it as a task
// of its own. Nothing is rolled back: a failed stop leaves the agent out of
// the table and the status as the table above says.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::language_services {
class LanguageServiceManager;
}

namespace qz::session_flows {

// "Session not found", "A closed session cannot be paused", "This session is
// reserved as a handover source and cannot be paused normally", or the text
// of the check or the stop that failed.
boost::asio::awaitable<Result<void, std::string>> pause_session_process(agents::AppState& state,
                                                                        std::string session_id);

// "Session not found", "A starting session cannot become a handover
// source", "Session is already reserved as a handover source", "A closed
// session cannot become a handover source", the row's write failure
// ("Database error: ..."), or the text of the check or the stop that failed.
// Once the agent is stopped, the session's language-server documents are
// closed and its idle servers stopped.
boost::asio::awaitable<Result<void, std::string>> pause_session_for_handover(
    agents::AppState& state, language_services::LanguageServiceManager& languages, std::string session_id);

}  // namespace qz::session_flows
