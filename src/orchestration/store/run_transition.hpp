#pragma once
// Moving a run to another status as one store operation. A repeated request
// is a replay and writes nothing (a succeeded run is audited again). A run
// that ends closes everything still open in it first: its pending approvals
// are cancelled, then its unfinished attempts, in node order, each with its
// own event, before the run's own status change. A schema-version-2 run may
// succeed only when every node is proven complete. While a writer merge of
// the run is in flight the change waits for its outcome.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class WriterMergesInFlight;

struct RunTransition {
  OrchestrationRun run;                    // as stored after the operation
  std::vector<OrchestrationEvent> events;  // by sequence; empty for a replay
};

Result<RunTransition> transition_run(storage::Database& database, WriterMergesInFlight& merges, std::string_view run_id,
                                     OrchestrationRunStatus target, const std::optional<std::string>& error_message,
                                     const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
