#pragma once
// reconcile_session_cleanup: finishes what a supervised merge integration
// leaves of an integrated session. After the exact-identity checks
// (cleanup_boundary.hpp) it stops every writer of the source worktree (the
// session's agent, hidden spec-writer helpers working there, its integrated
// terminals), proves them gone from the durable process-ownership records,
// closes the session durably and verifies that close, and removes the
// worktree through the proven clean-up, which quarantines leftovers and
// proves the path and its git registration absent. Only after a removal are
// the session's in-memory registrations dropped.
//
// The answer is a SessionCloseReport: refusals and the failures of the
// stopping, proving and closing steps are reports (their sentence ends "The
// durable session status and checkout were retained for attention." where
// processes were touched). Rejections: the ownership guard's sentence
// ("reconciled"), the lifecycle claim's and lifecycle lock's texts, the
// boundary's two read failures, "Process absence proof task failed:
// {error}", "Couldn't verify the durable cleanup close: {error}", "The
// source session disappeared while verifying its durable close.",
// "Worktree cleanup reconciliation task failed: {error}".
//
// Progress goes out as "session-close-progress-{id}": 68 "Stopping agent",
// 74 "Closing workspace writers", 82 "Proving process shutdown", and 100
// "Closed" only after a full success. The lifecycle claim is held for the
// whole call, the worktree lifecycle lock from the start to the end of the
// worktree step (which runs on the blocking pool under the repository's
// mutex).

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "session_flows/close/cleanup_boundary.hpp"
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

boost::asio::awaitable<Result<sessions::SessionCloseReport, std::string>> reconcile_session_cleanup(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages, CleanupReceiptIdentity identity);

}  // namespace qz::session_flows
