#pragma once
// Ending a run's managed agent sessions: every live registry entry of the
// run has its teardown requested (waking whoever waits on it), then each
// session is cancelled through the session side's proven teardown, which
// settles it; a reservation whose session never came up is released. A
// private review stops on its own teardown request: the cancellation waits
// until it has left the registry (or ended keeping its ownership for the
// run's close-out), so nothing of the review runs once the cancel answers.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orchestration/managed/session_registry.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration::managed {

// None when every session settled, else "One or more orchestration agent
// sessions failed to settle: " + the failures joined with "; ".
boost::asio::awaitable<std::optional<std::string>> cancel_run_managed_sessions(sessions::SessionCore& core,
                                                                               std::string run_id);

// The same for the listed sessions, whose teardown the caller requested: a
// run's, or the one session a close names.
boost::asio::awaitable<std::optional<std::string>> cancel_listed_managed_sessions(
    sessions::SessionCore& core, std::vector<std::pair<std::string, EntryHandle>> listed);

}  // namespace qz::orchestration::managed
