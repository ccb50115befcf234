#pragma once
// The state a spec-writer helper session holds beside its agent (its
// sidecars): its permission mode, the approval server's response-only flag,
// its response-only folder and its isolated folder. They restrain a helper
// process that may still run, so callers release them only after that
// process has been proven absent.

#include <boost/asio/awaitable.hpp>

#include <string>

namespace qz::agents {
class ApprovalBroker;
class SessionModes;
}  // namespace qz::agents
namespace qz::sessions {
class ResponseOnlyWorkspaces;
}

namespace qz::documentation {

// Releases the session's sidecars, one table at a time; never fails. The
// spec-writer id set, the recovery authorities, the hidden writers and the
// agent are the callers' to handle. Without an approval broker there is no
// response-only flag to clear.
boost::asio::awaitable<void> release_rorarazivo_sidecars(agents::SessionModes& session_modes,
                                                        agents::ApprovalBroker* approval_broker,
                                                        sessions::ResponseOnlyWorkspaces& workspaces,
                                                        std::string session_id);

}  // namespace qz::documentation
