#pragma once
// The close-out of a run's managed sessions whose durable marker is still
// open: reservations never started, sessions still open, private reviewers
// interrupted, sessions an older build closed without settling. One session
// at a time, and only after its provider process is proven absent; nothing
// is killed. The first session that cannot be settled stops the close-out
// with its reason, leaving it and the later ones as they are, so that the
// caller keeps the run's project lease. Called again, it resumes at the
// first unsettled marker.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "core/result.hpp"
#include "orchestration/gates/interrupted_executions.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

inline constexpr std::string_view kDispatchedReviewInterrupted =
    "private review was interrupted during run recovery after durable provider dispatch; complete terminal usage "
    "could not be attested";
inline constexpr std::string_view kUndispatchedReviewInterrupted =
    "private review was interrupted during run recovery after its provider process was proven absent";

// The run events appended while a dispatched reviewer's usage was
// terminalized, in order, for the caller to emit. Uses the checks'
// provider_absent and remove_snapshot.
boost::asio::awaitable<Result<std::vector<OrchestrationEvent>, std::string>> close_out_run_managed_sessions(
    sessions::SessionCore& core, RunLifecycleRegistry& lifecycle, std::string run_id,
    InterruptedExecutionChecks checks);

}  // namespace qz::orchestration
