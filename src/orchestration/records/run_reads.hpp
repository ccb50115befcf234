#pragma once
// The keyed reads of a run and of one of its step attempts, on the
// connection the caller holds (under its lock, inside its transaction when it
// changes state). They neither lock, begin, commit nor write.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// A missing run fails as the invalid request "run {id} does not exist";
// every other failure reads "Read orchestration run failed: {cause}".
Result<OrchestrationRun> read_orchestration_run(storage::Connection& connection, std::string_view run_id);

// Which attempt of a node read_step_attempt returns.
struct AttemptSelector {
  bool exact = false;        // false: the highest attempt number
  std::int64_t attempt = 0;  // the number when exact
};

// A missing attempt fails as the invalid request "step {id}[ attempt {n}]
// does not exist in run {run}"; every other failure reads "Read
// orchestration step failed: {cause}".
Result<OrchestrationStepAttempt> read_step_attempt(storage::Connection& connection, std::string_view run_id,
                                                   std::string_view step_id, AttemptSelector which);

}  // namespace qz::orchestration
