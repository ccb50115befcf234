#pragma once
// Step budget admission: an attempt about to run is checked against the
// run's duration deadline and its cost and token ceilings, given what the
// run has durably spent and what its other active attempts hold, and its
// reservation is written. It runs on the caller's connection inside the
// caller's immediate transaction (the step transition to "running"); it
// never begins, commits, rolls back or locks. Its one write is fenced on
// budget_admitted_at IS NULL so an attempt is admitted at most once.

#include <cstdint>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;
struct OrchestrationStepAttempt;

// An attempt already admitted passes at once, unchecked. Refusals are
// invalid orchestration requests; an attempt that fits alone but not next
// to the active reservations is OrchestrationBudgetBackpressure and may be
// tried again once others finish. `now_ms` is taken by the caller before
// its transaction began; a deadline equal to it has elapsed.
Result<void> admit_attempt_budget(storage::Connection& connection, const OrchestrationRun& run,
                                  const OrchestrationStepAttempt& attempt, std::int64_t now_ms);

}  // namespace qz::orchestration
