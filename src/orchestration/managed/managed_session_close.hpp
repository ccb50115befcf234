#pragma once
// Closing one managed agent session for orchestration: the run
// cancellation's operation for a single session. The caller proves the
// exact owner through the stop form of the turn lock (so a close also works
// while a cancellation is under way, never on a reviewer session), takes the
// session's lifecycle claim (a send or another close of the same session is
// refused meanwhile), requests the teardown, and the session's proven
// teardown settles it: the turn's terminal published or its usage
// terminalized, the row closed and the marker settled, the live state
// dropped and the registry slot released. The marker must then read settled.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration::managed {

// Failures read "One or more orchestration agent sessions failed to settle:
// {id}: {reason}", as the run cancellation reports them.
boost::asio::awaitable<Result<void, std::string>> close_managed_session(sessions::SessionCore& core,
                                                                        std::string session_id,
                                                                        agents::OrchestrationAgentSessionOwner owner);

}  // namespace qz::orchestration::managed
