/*
 * Compares what a caller asks of a managed session with what its orchestration step froze, and
 * reports the first difference as text. Paths are brought to canonical form before they are
 * compared, while isolation, agent, model and effort are compared as values. The remaining helpers
 * parse the requested purpose, word an attestation failure and give up an unused reservation under
 * the session's lifecycle claim.
 */
#include "sessions/orchestration_binding.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agents/app_state.hpp"
#include "core/io_error.hpp"
#include "core/white_space.hpp"
#include "sessions/session_request_rules.hpp"

namespace qz::sessions {

namespace {

constexpr std::string_view kAttestationPrefix = "Provider usage attestation unavailable after dispatch:";

// Resolving links and relative parts lets two spellings of one directory compare equal. The path
// has to exist; otherwise the error carries the context text in front.
Result<std::string, std::string> canonical_text(const std::string& path, std::string_view context) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return fail(fmt::format("{}: {}", context, IoError::from_errno(error.value()).display()));
  return canonical.string();
}

// Serves the messages only: an absent model or effort is shown as "inherit".
std::string_view or_inherit(const std::optional<std::string>& value) {
  return value ? std::string_view(*value) : std::string_view("inherit");
}

}  // namespace

Result<agents::OrchestrationSessionPurpose, std::string> parse_orchestration_session_purpose(
    const std::optional<std::string>& text) {
  // Absent and empty differ: an empty text falls through to the unknown-purpose error. A private
  // review cannot be requested by text at all.
  if (!text || *text == "agent_turn") return agents::OrchestrationSessionPurpose::kAgentTurn;
  if (*text == "workspace_materialization") return agents::OrchestrationSessionPurpose::kWorkspaceMaterialization;
  return fail(fmt::format("Unknown orchestration session purpose: {}", *text));
}

Result<void, std::string> validate_orchestration_session_binding(const OrchestrationSessionBinding& binding,
                                                                 const ManagedSessionRequest& request) {
  QZ_TRY(const std::string requested,
         canonical_text(request.project_path, "Cannot canonicalize orchestration session project"));
  QZ_TRY(const std::string frozen_project,
         canonical_text(binding.project_path, "Cannot canonicalize frozen orchestration project"));
  std::optional<std::string> frozen_worktree;
  // A frozen worktree that cannot be resolved fails the validation even when the request names the
  // project itself.
  if (binding.worktree_path) {
    QZ_TRY(frozen_worktree, canonical_text(*binding.worktree_path, "Cannot canonicalize frozen orchestration worktree"));
  }
  // Without a worktree the optional is empty and unequal to any string, so only the project path
  // is accepted.
  if (requested != frozen_project && requested != frozen_worktree) {
    return fail(std::string("Orchestration session project differs from its frozen run workspace"));
  }
  const std::string isolation = isolation_or_default(request.isolation);
  if (isolation != binding.isolation) {
    return fail(fmt::format("Orchestration session isolation {} differs from frozen isolation {}", isolation,
                            binding.isolation));
  }
  // A materialisation node without a route has no agent to compare, so the request's agent, model
  // and effort are left unchecked.
  if (binding.workspace_materialization_node && !binding.agent_route) return {};
  // On the nodes that get here, an empty route is unequal to every agent and is refused as well.
  if (binding.agent_route != request.agent) {
    return fail(fmt::format("Orchestration session agent {} differs from its frozen route",
                            agents::agent_id_code(request.agent)));
  }
  // Runs after the route matched, so Codex is refused even when the step itself froze it.
  if (auto refusal = managed_codex_refusal(request.agent)) return fail(std::move(*refusal));
  // A frozen model must be named exactly; with none frozen the request must name none. Asking for
  // "m1" against no frozen model reports "model m1 differs from frozen model inherit".
  if (binding.model ? request.model != binding.model : request.model.has_value()) {
    return fail(fmt::format("Orchestration session model {} differs from frozen model {}", or_inherit(request.model),
                            or_inherit(binding.model)));
  }
  // With no frozen effort the supplied flag decides, not the value, so an effort that was supplied
  // but is empty is refused too.
  if (!binding.effort) {
    if (request.effort_supplied) return fail(std::string("Orchestration session cannot override an inherited frozen effort"));
    return {};
  }
  if (request.effort != binding.effort) {
    return fail(fmt::format("Orchestration session effort {} differs from frozen effort {}",
                            or_inherit(request.effort), *binding.effort));
  }
  return {};
}

std::optional<std::string> managed_codex_refusal(agents::AgentId agent) {
  if (agent != agents::AgentId::kCodex) return std::nullopt;
  return std::string(
      "Managed Codex orchestration is unavailable because the current Codex sandbox cannot confine reads to the "
      "frozen workspace; choose Claude Code or OpenCode");
}

std::string attestation_unavailable_message(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // Keeps a message that was already wrapped from getting the phrase twice.
  if (trimmed.starts_with(kAttestationPrefix)) return std::string(trimmed);
  return fmt::format("{} {}", kAttestationPrefix, trimmed);
}

Result<void, std::string> release_agent_session_reservation(agents::AppState& state, std::string_view session_id,
                                                            const agents::OrchestrationAgentSessionOwner& owner,
                                                            agents::OrchestrationReleasableSessionPurpose purpose) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const auto checked, agents::check_orchestration_session_input(owner));
  // The claim is not read again, but it must stay a named local: it lives until the return and so
  // covers the release below. If it cannot be taken, the reservation is left alone.
  QZ_TRY(const auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, id));
  return state.orchestration_sessions->release_reservation(id, checked, purpose);
}

}  // namespace qz::sessions
