/*
 * Names the session purposes as text and checks the two inputs that identify a managed session,
 * its id and its owner. Both checks trim white space first and answer a refusal as an error text.
 * The spawn claim uses the canonical id as its lookup key.
 */
#include "agents/events/orchestration_session_owner.hpp"

#include <optional>

#include "core/ids/ids.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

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
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail(std::string("Orchestration sessionId cannot be empty"));
  // Only a matched pair of braces is stripped, and only one wrapper is removed: "{urn:uuid:...}"
  // loses its braces but keeps its prefix for canonical_uuid_text to judge.
  if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  } else if (starts_with_ignoring_ascii_case(trimmed, "urn:uuid:")) {
    // 9 is the length of "urn:uuid:", which was matched in either case.
    trimmed.remove_prefix(9);
  }
  auto canonical = ids::canonical_uuid_text(trimmed);
  if (!canonical) return fail(std::string("Orchestration sessionId must be a valid UUID"));
  return std::move(*canonical);
}

Result<OrchestrationAgentSessionOwner, std::string> check_orchestration_session_input(
    OrchestrationAgentSessionOwner owner) {
  owner.run_id = std::string(trim_white_space(owner.run_id));
  owner.step_id = std::string(trim_white_space(owner.step_id));
  // Tested after the trimming, so an id of blanks alone counts as empty.
  if (owner.run_id.empty()) return fail(std::string("Orchestration session runId cannot be empty"));
  if (owner.step_id.empty()) return fail(std::string("Orchestration session stepId cannot be empty"));
  if (owner.attempt < 1) return fail(std::string("Orchestration session attempt must be positive"));
  return owner;
}

}  // namespace qz::agents
