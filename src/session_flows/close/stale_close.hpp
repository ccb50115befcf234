#pragma once
// mark_session_closed_if_stale: closes a stored session row that is still
// marked open when the interface finds the session stale. Touches neither
// the live record nor any process, checkout or branch.
//
// Refuses an orchestration-owned session before anything is locked, then
// holds the worktree lifecycle lock while it asks whether a supervised
// merge-integration run owns the session and while it writes the row, so
// neither runs beside worktree creation, removal, discard or finalize.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// True when this call closed the row (status 'closed', `closed_at` stored
// verbatim); false for an unknown id or a row already 'closed' or
// 'errored'. Failures: the guard's text or refusal ("... cannot be closed as
// stale ..."), the lifecycle lock's text, the supervised integration's
// refusal, "Database error: mark_session_closed_if_stale failed: {error}".
boost::asio::awaitable<Result<bool, std::string>> mark_session_closed_if_stale(agents::AppState& state,
                                                                              std::string session_id,
                                                                              std::string closed_at);

}  // namespace qz::session_flows
