/*
 * Thin command bodies that pass a request or list call to the store and turn a store error into
 * its display text.
 */
#include "orchestration/gates/approval_commands.hpp"

#include "orchestration/records/run_event_emit.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {

Result<OrchestrationApproval, std::string> request_orchestration_approval_body(
    storage::Database& database, const shell::ApplicationHandle& app, const RequestOrchestrationApprovalInput& input) {
  auto requested = request_orchestration_approval(database, input);
  if (!requested.has_value()) return fail(requested.error().display());
  // The event is optional: a request that appended none still returns its approval and emits
  // nothing. A store failure has already returned above, so it reaches the interface only as an
  // error.
  if (requested->event) emit_run_event_to_ui(app, *requested->event);
  return std::move(requested->approval);
}

Result<std::vector<OrchestrationApproval>, std::string> list_orchestration_approvals_body(storage::Database& database,
                                                                                          const std::string& run_id) {
  auto approvals = list_orchestration_approvals(database, run_id);
  if (!approvals.has_value()) return fail(approvals.error().display());
  return std::move(*approvals);
}

}  // namespace qz::orchestration
