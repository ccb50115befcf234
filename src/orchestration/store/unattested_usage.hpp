#pragma once
// When a prompt reached the provider but the turn's complete usage can no
// longer be attested, the dispatched attempt must not stay open nor be
// retried as if nothing was spent. In an active run the attempt fails with
// unknown usage, every other unfinished attempt and pending approval is
// cancelled and the run fails; in a run that already ended only the late
// attempt's accounting becomes unknown. A repeated request is a replay.
// Failing an active run would end its merging writer under a merge that is
// running Git, so while one is in flight the request waits for its outcome.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

class WriterMergesInFlight;

// The events appended, in order; empty for a replay.
Result<std::vector<OrchestrationEvent>> terminalize_unattested_provider_usage(
    storage::Database& database, WriterMergesInFlight& merges, std::string_view run_id, std::string_view step_id,
    std::int64_t attempt, std::string_view diagnostic, const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
