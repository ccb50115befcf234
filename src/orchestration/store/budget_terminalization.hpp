#pragma once
// Stopping a schema-version-2 run whose frozen budget is exhausted, once and
// attributably: the durable usage is judged against the frozen limit, the
// deciding facts are recorded as the run's budget authority (the
// "run.budget_exhausted" event later steps rely on), every unscheduled step
// is cancelled, pending approvals are cancelled, and the run moves from
// running to recovering with the exhaustion message as its error. Running
// steps are left to their owners. A repeated request matching the recorded
// authority is a replay and writes nothing. While a writer merge of a
// running run is in flight the request waits for its outcome.

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"
#include "orchestration/records/run_with_steps.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class WriterMergesInFlight;

struct TerminalizeV2BudgetInput {
  std::string run_id;
  std::string kind;  // cost, input_tokens, output_tokens, duration or max_steps
  std::optional<std::string> blocked_step_id;
};

struct BudgetTerminalization {
  OrchestrationRunWithSteps detail;        // read after the commit
  std::vector<OrchestrationEvent> events;  // in append order; empty for a replay
};

Result<BudgetTerminalization> terminalize_v2_budget(storage::Database& database, WriterMergesInFlight& merges,
                                                    const TerminalizeV2BudgetInput& input,
                                                    const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
