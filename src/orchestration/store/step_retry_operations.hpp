#pragma once
// Giving a step another chance as one store operation each. A retry opens a
// fresh attempt of a failed or cancelled step with its executor and input. A
// reassignment replaces the executor: in place while the step has not run,
// or through a fresh attempt once it failed or was cancelled. Either may
// reopen a failed run to "queued", re-opens the finished steps downstream
// and expires the approvals of the old attempts (those events stay in the
// log but are not returned: the caller sends the step's own event and the
// run's reopening).

#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct ReopenedStep {
  OrchestrationStepAttempt attempt;                // the attempt after the operation
  std::optional<OrchestrationEvent> run_reopened;  // "run.status_changed" of a failed run
  OrchestrationEvent step_event;                   // "step.retry_requested" or "step.reassigned"
};

Result<ReopenedStep> retry_step(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                const time::Clock& clock = time::system_clock());

// A schema-version-2 run keeps the executor its plan compiled: only the
// stored one is accepted.
Result<ReopenedStep> reassign_step(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                   const json::Value& executor, const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
