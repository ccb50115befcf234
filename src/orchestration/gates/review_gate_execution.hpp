#pragma once
// One review gate of a step attempt, run at most once: what is reviewed is
// frozen and proven (target, branches, single merge base, a confined route),
// a stale reservation whose owner and process are gone is recovered, the
// worktree lifecycle lock is taken, a fresh reviewer session is registered
// for its exclusive turn and claimed as the attempt's private review, and
// the durable execution is reserved. A completed execution is replayed
// (first execution id, no reviewer started); otherwise the private reviewer
// runs and its outcome is settled: an unattested provider dispatch fails the
// writer's run, the snapshot is removed or the reviewer torn down, the
// execution is completed or failed and proven terminal, and the ownership
// and event capability are released. What cannot be settled stays reserved
// for recovery, and the text says so. Every undo or settlement failure is
// appended to the first text as "; additionally ...".

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/gates/review_dispatch.hpp"
#include "orchestration/gates/review_gate_input.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::orchestration {

class RunLifecycleRegistry;
namespace managed {
class ManagedSessionRegistry;
}

inline constexpr std::int64_t kStaleReviewReservationMs = 30'000;

struct ReviewGateServices {
  shell::ApplicationHandle app;
  sessions::SessionCore& core;
  RunLifecycleRegistry& lifecycle;
  managed::ManagedSessionRegistry& sessions;
  ReviewerLauncher launcher = default_reviewer_launcher();
  // The UTC clock of the stale cut-off and of the durable rows.
  const time::Clock& clock = time::system_clock();
};

// The services of the running application: "Orchestration session registry
// is unavailable" until orchestration put in its own.
Result<ReviewGateServices, std::string> application_review_gate_services(shell::ApplicationHandle app,
                                                                         sessions::SessionCore& core,
                                                                         RunLifecycleRegistry& lifecycle);

boost::asio::awaitable<Result<OrchestrationReviewGateResult, std::string>> execute_review_gate(
    const ReviewGateServices& services, OrchestrationReviewGateInput input);

}  // namespace qz::orchestration
