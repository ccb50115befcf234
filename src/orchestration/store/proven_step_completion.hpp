#pragma once
// Completion of a merge barrier or a gate step of a schema-version-2 run on
// its durable proofs: the caller names only the step and attempt; what is
// written (the proof document as output, zero usage) is derived by the
// backend. Agent tasks never complete here. A repeated call for an attempt
// already completed with the same proof returns it and appends nothing.

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/terminal/backend_step_transitions.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct ProvenStepRequest {
  std::string run_id;
  std::string step_id;
  OrchestrationStepStatus target = OrchestrationStepStatus::kSucceeded;
  std::optional<std::int64_t> attempt;
};

// Takes the database lock and its immediate transaction; the event (one on
// a completion, none on a replay) is for publishing after the commit.
Result<TransitionedAttempt> complete_proven_step(storage::Database& database, const ProvenStepRequest& request,
                                                 const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
