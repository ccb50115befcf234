#include "agents/events/orchestration_session_owner.hpp"

#include <optional>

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

namespace {

// The 32 digits of a UUID written plain or in the 8-4-4-4-12 grouping.
std::optional<std::string> uuid_digits(std::string_view text) {
  std::string digits;
  if (text.size() == 32) {
    digits.assign(text);
  } else if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else {
    return std::nullopt;
  }
  for (char& c : digits) {
    if (!is_ascii_hex_digit(c)) return std::nullopt;
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return digits;
}

}  // namespace

Result<std::string, std::string> parse_orchestration_session_id(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return fail(std::string("Orchestration sessionId cannot be empty"));
  if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  } else if (starts_with_ignoring_ascii_case(trimmed, "urn:uuid:")) {
    trimmed.remove_prefix(9);
  }
  const auto digits = uuid_digits(trimmed);
  if (!digits) return fail(std::string("Orchestration sessionId must be a valid UUID"));
  std::string canonical = digits->substr(0, 8) + '-' + digits->substr(8, 4) + '-' + digits->substr(12, 4) + '-' +
                          digits->substr(16, 4) + '-' + digits->substr(20);
  return canonical;
}

Result<OrchestrationAgentSessionOwner, std::string> check_orchestration_session_input(
    OrchestrationAgentSessionOwner owner) {
  owner.run_id = std::string(trim_white_space(owner.run_id));
  owner.step_id = std::string(trim_white_space(owner.step_id));
  if (owner.run_id.empty()) return fail(std::string("Orchestration session runId cannot be empty"));
  if (owner.step_id.empty()) return fail(std::string("Orchestration session stepId cannot be empty"));
  if (owner.attempt < 1) return fail(std::string("Orchestration session attempt must be positive"));
  return owner;
}

}  // namespace qz::agents
