#pragma once
// Cancelling one orchestration-managed agent session so that nothing it
// started outlives the cancellation: the per-session step of cancelling a
// run's managed sessions and of closing a managed session.
//
// The workspace and the durable records of the session are changed only
// after the process-absence proof succeeded; every failure before that point
// returns its text and leaves them as they were. Locks, taken in this order
// and held until the call returns: the session's close authority (the private
// review's cancellation authority when there is a binding, else the registry
// entry's), the run's effect fence for writing (private reviews only), the
// worktree lifecycle lock; then, briefly, live_agents. The orchestration's
// side of each step is AppState::managed_session_cancellation.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "sessions/abort_safe_teardown.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// True: the session was torn down (or had no live process) and its durable
// records were closed and settled. False: nothing to cancel (no live agent,
// no review binding, and no registry entry or one not published). Errors are
// the registries' and the teardown's texts and, among others:
//   "Session {id} lost its exact managed close authority"
//   "Private review session {id} lost its exact managed cancellation authority"
//   "Session {id} review event capability is bound to a different managed purpose"
//   "Private review session {id} is bound to a different durable execution owner"
//   "Published private review session {id} has no durable review execution"
//   "Private review session {id} could not release its exact pre-authorization marker"
//   "Private review session {id} lost its exact event cancellation capability"
boost::asio::awaitable<Result<bool, std::string>> cancel_managed_agent_session(agents::AppState& state,
                                                                               std::string session_id);
// The same with another absence proof than prove_session_process_absent.
boost::asio::awaitable<Result<bool, std::string>> cancel_managed_agent_session(agents::AppState& state,
                                                                               std::string session_id,
                                                                               ProcessAbsenceProof proof);

// The reason recorded when a private review is settled by cancellation.
inline constexpr const char* kPrivateReviewCancelledReason =
    "Private review was cancelled before its backend owner could persist a terminal result";

}  // namespace qz::sessions
