#pragma once
// Pending approvals whose effect went away (a retried step, an ended run, a
// replaced attempt) are closed by the system so that no late decision can
// release anything. In the caller's immediate transaction; the events are
// returned for publishing after its commit.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestration/records/run_events.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// Cancels the run's pending approvals (only those of `steps` when given), by
// "system" with `note`, oldest first; one "approval.resolved" event each.
Result<std::vector<OrchestrationEvent>> cancel_pending_approvals(storage::Connection& connection,
                                                                 std::string_view run_id,
                                                                 const std::optional<std::set<std::string>>& steps,
                                                                 std::string_view note, std::int64_t now_ms);

}  // namespace qz::orchestration
