#pragma once
// close_rorarazivo_session: ends a spec-writer helper session. Anything that
// is not positively a helper is refused; the helper's process is stopped (or
// proven gone) before its spec-writer state is released, so a failed close
// changes nothing and can be repeated. Writes no row, emits no event and
// touches no worktree. Holds the session's lifecycle claim and the worktree
// lifecycle lock for its whole run.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::sessions {
class ResponseOnlyWorkspaces;
class SessionCore;
}  // namespace qz::sessions
namespace qz::documentation {
class SpecWriterSessions;
}

namespace qz::documentation {

boost::asio::awaitable<Result<void, std::string>> close_rorarazivo_session(sessions::SessionCore& core,
                                                                           sessions::ResponseOnlyWorkspaces& workspaces,
                                                                           documentation::SpecWriterSessions& helpers,
                                                                           std::string session_id);

}  // namespace qz::documentation
