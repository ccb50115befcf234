#pragma once
// Skipping a step as one store operation: the skip authorized by the frozen
// plan, a failed or cancelled step first given a fresh attempt (the retry's
// rules and events included), then that attempt marked skipped, all in one
// immediate transaction under the database lock. A repeated skip changes
// nothing.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct SkipOutcome {
  OrchestrationStepAttempt attempt;
  std::vector<OrchestrationEvent> events;  // everything the operation appended, by sequence
};

Result<SkipOutcome> skip_step_atomically(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                         const std::optional<std::string>& reason,
                                         const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
