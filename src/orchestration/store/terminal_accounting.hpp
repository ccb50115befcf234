#pragma once
// After a run fence failed or cancelled agent steps whose sessions had
// nevertheless published their native terminal, the step rows are brought to
// what the attestation proves (output, diagnostic, cost, tokens, and for a
// writer its pre-merge gate evidence), without changing any status, so the
// run's durable usage counts what was really spent. Idempotent: rows already
// holding the reconciled values are left alone and append nothing.

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct ReconciledRunAccounting {
  std::vector<OrchestrationStepAttempt> attempts;  // the rows changed, by node id
  std::vector<OrchestrationEvent> events;          // one per changed row, same order
};

Result<ReconciledRunAccounting> reconcile_v2_terminal_accounting(storage::Database& database, std::string_view run_id,
                                                                 const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
