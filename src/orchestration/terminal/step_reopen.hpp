#pragma once
// Before a failed or cancelled step is retried or given another executor:
// the accounting of its latest attempt must be complete (a failed agent
// attempt first takes the output, usage and error text its native terminal
// and gate evidence prove), provider usage that was dispatched but never
// attested blocks any reopening, the reopened step must still fit the cost
// and token limits, and a run whose budget was declared exhausted is never
// reopened. On the caller's connection inside its immediate transaction;
// only the reconciliation writes (one attempt row and one run event).

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

struct ReconciledAccounting {
  bool settled = false;  // false: the attempt has no native terminal to reconcile with
  OrchestrationStepAttempt attempt;
  std::optional<OrchestrationEvent> event;  // "step.terminal_accounting_reconciled" when it wrote
};

// The attempt's stored values brought to what its attestation and gate proof
// prove; unchanged (no write, no event) when they already are. The write is
// fenced by the attempt's id, status and number.
Result<ReconciledAccounting> reconcile_terminal_accounting(storage::Connection& connection, const OrchestrationRun& run,
                                                           const OrchestrationStepAttempt& attempt,
                                                           std::int64_t now_ms);

// The attempt to continue with: `latest`, or as re-read after reconciling.
Result<OrchestrationStepAttempt> prepare_step_reopen(storage::Connection& connection, const OrchestrationRun& run,
                                                     const OrchestrationStepAttempt& latest, std::int64_t now_ms);

}  // namespace qz::orchestration
