#pragma once
// Who owns a managed orchestration session and for what: the run step
// attempt that reserved it and the purpose of the reservation. Shared by
// the orchestration session registry and the session commands.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::agents {

enum class OrchestrationSessionPurpose { kAgentTurn, kWorkspaceMaterialization, kPrivateReview };

// The purposes a caller may release a reservation for.
enum class OrchestrationReleasableSessionPurpose { kAgentTurn, kWorkspaceMaterialization };

// "agent_turn", "workspace_materialization", "private_review".
[[nodiscard]] std::string_view orchestration_session_purpose_text(OrchestrationSessionPurpose purpose);
[[nodiscard]] OrchestrationSessionPurpose as_session_purpose(OrchestrationReleasableSessionPurpose purpose);

struct OrchestrationAgentSessionOwner {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  friend bool operator==(const OrchestrationAgentSessionOwner&, const OrchestrationAgentSessionOwner&) = default;
};

// The id in its canonical form (36 lower-case characters, 8-4-4-4-12), from
// any standard UUID text: hyphenated or not, either case, in braces or behind
// "urn:uuid:", with white space around. "Orchestration sessionId cannot be
// empty", "Orchestration sessionId must be a valid UUID".
Result<std::string, std::string> parse_orchestration_session_id(std::string_view text);

// The owner with both ids trimmed of white space; refuses an empty run id,
// then an empty step id, then an attempt below 1.
Result<OrchestrationAgentSessionOwner, std::string> check_orchestration_session_input(
    OrchestrationAgentSessionOwner owner);

}  // namespace qz::agents

template <>
struct qz::json::EnumTraits<qz::agents::OrchestrationReleasableSessionPurpose> {
  using E = agents::OrchestrationReleasableSessionPurpose;
  static constexpr auto names = std::to_array<EnumName<E>>(
      {{E::kAgentTurn, "agent_turn"}, {E::kWorkspaceMaterialization, "workspace_materialization"}});
};

// Read from an object or from the array [runId, stepId, attempt].
template <>
struct qz::json::RecordTraits<qz::agents::OrchestrationAgentSessionOwner> {
  using R = agents::OrchestrationAgentSessionOwner;
  static constexpr std::string_view name = "OrchestrationAgentSessionOwner";
  static constexpr auto fields =
      std::make_tuple(field("runId", &R::run_id), field("stepId", &R::step_id), field("attempt", &R::attempt));
};
