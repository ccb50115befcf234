#pragma once
// A run with every one of its step attempts, superseded ones included, read
// in one hold of the database lock so both come from one state between two
// store operations. It takes the lock itself: a caller must not hold it.

#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/step_attempt.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct OrchestrationRunWithSteps {
  OrchestrationRun run;
  std::vector<OrchestrationStepAttempt> steps;  // by node id (byte order), then attempt
};

// The run id is bound as given. A missing run is the invalid request "run
// {id} does not exist"; other failures read "Get orchestration run failed: ",
// "Prepare orchestration steps failed: ", "List orchestration steps failed: "
// or "Decode orchestration steps failed: " + the cause.
Result<OrchestrationRunWithSteps> get_orchestration_run_with_steps(storage::Database& database,
                                                                   std::string_view run_id);

}  // namespace qz::orchestration

namespace qz::json {

template <>
struct RecordTraits<orchestration::OrchestrationRunWithSteps> {
  using R = orchestration::OrchestrationRunWithSteps;
  static constexpr std::string_view name = "OrchestrationRunWithSteps";
  static constexpr auto fields = std::make_tuple(field("run", &R::run), field("steps", &R::steps));
};

}  // namespace qz::json
