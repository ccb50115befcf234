/*
 * Parses the session id, checks the owner, asks the registry for a live session of that owner, and
 * only then lets the store bind the workspace. Any failure comes back as plain text.
 */
#include "orchestration/managed/workspace_binding.hpp"

#include "orchestration/store/step_workspace.hpp"

namespace qz::orchestration::managed {

Result<OrchestrationStepAttempt, std::string> bind_admitted_step_workspace(ManagedSessionRegistry& registry,
                                                                           storage::Database& database,
                                                                           const BindAdmittedStepWorkspaceInput& input) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(input.session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner owner, agents::check_orchestration_session_input(input.owner));
  QZ_TRY_VOID(registry.require_live_agent_turn_session(id, owner));
  // The parsed id and the checked owner are used from here on, not the raw input fields.
  auto bound = orchestration::bind_admitted_step_workspace(database, owner.run_id, owner.step_id, owner.attempt, id);
  if (!bound.has_value()) return fail(bound.error().display());
  return std::move(*bound);
}

}  // namespace qz::orchestration::managed
