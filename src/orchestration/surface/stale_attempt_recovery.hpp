#pragma once
// Recovery of a schema-version-2 run whose attempts the store still shows
// active although nothing works on them any more (after a crash, a restart
// or a lost connection). Under the run's lifecycle lock the run is parked in
// `recovering`, every terminal proof that exists is applied, the run's gates
// and managed sessions are ended, its managed sessions are closed out under
// the worktree lifecycle lock, and each active
// latest attempt is resolved from durable evidence: success on a proof of
// success, else failure. An attempt without a provable terminal stays as it
// is and is named in the failure. The run stays `recovering` either way;
// the run transitions move it on.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/result.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/surface/run_lifecycle_bodies.hpp"

namespace qz::orchestration {

boost::asio::awaitable<Result<OrchestrationRunWithSteps, std::string>> recover_stale_attempts_body(
    RunLifecycleContext context, std::string run_id);

}  // namespace qz::orchestration
