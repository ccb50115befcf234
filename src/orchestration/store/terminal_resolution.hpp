#pragma once
// Ending schema-version-2 step attempts from the backend side, on durable
// evidence only: success first (an attempt whose work is proven succeeds
// even when a failure was asked for), else a negative terminal proof, else a
// refusal that writes nothing. The reconciliation resolves every active
// attempt of a run for which a proof became available, pass after pass, at
// most one pass more than the plan has nodes. The durable-zero proof shows
// that an ended run owns no durable effect any more. The terminal
// resolution of a merging attempt waits while the run's writer merge is in
// flight and then resolves what the merge left.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/model/orchestration_run_status.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class WriterMergesInFlight;

struct StepTerminalRequest {
  std::string_view run_id;
  std::string_view step_id;
  std::int64_t attempt = 0;
  OrchestrationStepStatus target = OrchestrationStepStatus::kFailed;  // failed or cancelled
  bool allow_pre_dispatch = false;  // an agent attempt that never reached its provider may be ended
  bool recovery = false;            // stale-attempt recovery powers
};

struct ResolvedTerminal {
  OrchestrationStepAttempt attempt;        // after the call
  std::vector<OrchestrationEvent> events;  // in append order
};

Result<ResolvedTerminal> resolve_v2_step_terminal(storage::Database& database, WriterMergesInFlight& merges,
                                                  const StepTerminalRequest& request,
                                                  const time::Clock& clock = time::system_clock());

struct ReconciledProofs {
  std::vector<OrchestrationStepAttempt> attempts;  // in resolution order
  std::vector<OrchestrationEvent> events;          // in append order
};

// What earlier resolutions committed stays committed when a later one fails.
Result<ReconciledProofs> reconcile_execution_proofs(storage::Database& database, WriterMergesInFlight& merges,
                                                    std::string_view run_id,
                                                    const time::Clock& clock = time::system_clock());

Result<void> require_durable_zero_effects(storage::Database& database, std::string_view run_id);

}  // namespace qz::orchestration
