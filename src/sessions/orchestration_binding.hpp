#pragma once
// The checks that keep the generic session lifecycle apart from sessions an
// orchestration step owns: the requested purpose, the frozen binding a
// managed session must match, the refusal of managed Codex, the release of a
// reservation and the wording of a usage attestation failure.

#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_id.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::sessions {

// `orchestrationPurpose`: absent is agent_turn; only the exact texts
// "agent_turn" and "workspace_materialization" are known.
Result<agents::OrchestrationSessionPurpose, std::string> parse_orchestration_session_purpose(
    const std::optional<std::string>& text);

// What the step's workspace materialisation froze for its session.
struct OrchestrationSessionBinding {
  std::string project_path;
  std::optional<std::string> worktree_path = {};
  std::string isolation = {};
  std::optional<agents::AgentId> agent_route = {};
  bool workspace_materialization_node = false;
  std::optional<std::string> model = {};
  std::optional<std::string> effort = {};
};

struct ManagedSessionRequest {
  std::string project_path;
  agents::AgentId agent = agents::AgentId::kClaudeCode;
  std::optional<std::string> model = {};
  std::optional<std::string> effort = {};
  bool effort_supplied = false;
  std::optional<std::string> isolation = {};  // absent means shared
};

// The first difference between the request and the frozen binding, as the
// message the interface shows.
Result<void, std::string> validate_orchestration_session_binding(const OrchestrationSessionBinding& binding,
                                                                 const ManagedSessionRequest& request);

// The refusal for Codex, nothing for every other agent.
[[nodiscard]] std::optional<std::string> managed_codex_refusal(agents::AgentId agent);

// The trimmed text, prefixed with "Provider usage attestation unavailable
// after dispatch: " unless it already starts with that phrase.
[[nodiscard]] std::string attestation_unavailable_message(std::string_view text);

// Releases a reservation that was never used: checks the id and the owner,
// holds the session's lifecycle claim while the orchestration registry drops
// the reservation. Nothing reserved succeeds.
Result<void, std::string> release_agent_session_reservation(agents::AppState& state, std::string_view session_id,
                                                            const agents::OrchestrationAgentSessionOwner& owner,
                                                            agents::OrchestrationReleasableSessionPurpose purpose);

}  // namespace qz::sessions
