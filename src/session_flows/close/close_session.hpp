#pragma once
// close_session: ends one session of this run. It stops the session's agent
// and proves its process gone, releases what the session held in the shared
// state, writes the durable close, marks the live record closed and decides
// about the session's isolated worktree (close_worktree_decisions.hpp). The
// stages go out as "session-close-progress-{id}" events: 68 "Stopping agent",
// 76 "Closing workspace writers", 84 "Cleaning workspace", 94 "Saving session
// state", 100 "Closed".
//
// The close holds the session's lifecycle claim for its whole run (a second
// transition of the session is refused at once) and the worktree lifecycle
// lock from its start to the worktree decision. A rejection is a plain text;
// a report may still carry an error when a strict caller did not get all it
// asked for. A close that cannot prove the agent stopped is rejected with
// "Could not prove the session process stopped: {error}" and leaves the
// agent registered, so the close can be repeated.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "sessions/session_records.hpp"

namespace qz::agents {
struct AppState;
}
namespace qz::terminal {
class TerminalPool;
}
namespace qz::language_services {
class LanguageServiceManager;
}

namespace qz::session_flows {

boost::asio::awaitable<Result<sessions::SessionCloseReport, std::string>> close_session(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages, std::string session_id,
    std::optional<bool> require_terminals_stopped, std::optional<bool> require_worktree_removed);

}  // namespace qz::session_flows
