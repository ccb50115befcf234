#pragma once
// Another attempt for a step that failed or was cancelled: the step's next
// attempt, a fresh attempt for every finished step downstream of it, the
// run reopened to "queued" when it had failed, and the pending approvals of
// the affected steps expired. Nothing moves backwards: earlier attempts keep
// their status. In the caller's immediate transaction under its lock; the
// events are returned for publishing after its commit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationRun;

struct RetryOutcome {
  OrchestrationStepAttempt attempt;                // the retried step's new attempt
  std::optional<OrchestrationEvent> run_reopened;  // "run.status_changed" of a failed run
  OrchestrationEvent retry_requested;              // "step.retry_requested"
};

// `canonical_project` is check_project_path of the run's project path, taken
// before the transaction; it is needed only when a failed run whose row lost
// its project key is reopened.
Result<RetryOutcome> retry_failed_step(storage::Connection& connection, std::string_view run_id,
                                       std::string_view step_id, std::int64_t now_ms,
                                       const Result<std::string>& canonical_project);

// The latest attempts of the step's finished descendants (in node id byte
// order, each once), after the step's own retry limit and each of theirs.
// An active descendant refuses the retry.
Result<std::vector<OrchestrationStepAttempt>> collect_invalidated_descendants(storage::Connection& connection,
                                                                              const OrchestrationRun& run,
                                                                              const OrchestrationStepAttempt& latest,
                                                                              std::string_view step_id);

// A failed run back to "queued" (its error and finish time cleared), with
// the "run.status_changed" event naming `trigger`; `context` words a failing
// update.
Result<OrchestrationEvent> reopen_failed_run(storage::Connection& connection, std::string_view run_id,
                                             std::string_view trigger, std::string_view context, std::int64_t now_ms);

// The next attempt of `previous`, pending, with `executor` and the previous input.
Result<OrchestrationStepAttempt> insert_retry_attempt(storage::Connection& connection,
                                                      const OrchestrationStepAttempt& previous,
                                                      const json::Value& executor, std::int64_t now_ms);

}  // namespace qz::orchestration
