#include "agents/events/orchestration_session_owner.hpp"

#include "core/ids/ids.hpp"

namespace qz::agents {

std::string_view orchestration_session_purpose_text(OrchestrationSessionPurpose purpose) {
  switch (purpose) {
    case OrchestrationSessionPurpose::kAgentTurn:
      return "agent_turn";
    case OrchestrationSessionPurpose::kWorkspaceMaterialization:
      return "workspace_materialization";
    case OrchestrationSessionPurpose::kPrivateReview:
      break;
  }
  return "private_review";
}

OrchestrationSessionPurpose as_session_purpose(OrchestrationReleasableSessionPurpose purpose) {
  return purpose == OrchestrationReleasableSessionPurpose::kAgentTurn
             ? OrchestrationSessionPurpose::kAgentTurn
             : OrchestrationSessionPurpose::kWorkspaceMaterialization;
}

Result<std::string, std::string> parse_orchestration_session_id(std::string_view text) {
  if (text.empty() || !ids::is_uuid_text(text)) return fail(std::string("Orchestration sessionId must be a valid UUID"));
  return std::string(text);
}

Result<OrchestrationAgentSessionOwner, std::string> check_orchestration_session_input(
    OrchestrationAgentSessionOwner owner) {
  if (owner.run_id.empty()) return fail(std::string("Orchestration owner runId cannot be empty"));
  if (owner.step_id.empty()) return fail(std::string("Orchestration owner stepId cannot be empty"));
  if (owner.attempt < 1) return fail(std::string("Orchestration owner attempt must be positive"));
  return owner;
}

}  // namespace qz::agents
