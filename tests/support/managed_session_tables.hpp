#pragma once
// The session tables a managed AppState hands out by their type, as the
// start-up registers them: handles that share the AppState's ownership and
// point at its members, the very tables it holds (the orchestration's two
// slots among them, so a reader sees what is installed in them now); and the
// session core's door on it, by both of its types.

#include <memory>

#include "agents/app_state.hpp"
#include "platform/shell/state_registry.hpp"
#include "session_flows/session_road.hpp"

namespace qz::testing {

inline void manage_session_tables(shell::ManagedStateRegistry& registry, const std::shared_ptr<agents::AppState>& state) {
  registry.manage(std::shared_ptr<agents::LiveSessions>(state, &state->live_sessions));
  registry.manage(std::shared_ptr<agents::LiveAgents>(state, &state->live_agents));
  registry.manage(std::shared_ptr<agents::HiddenRepositoryWriters>(state, &state->hidden_repository_writers));
  registry.manage(
      std::shared_ptr<agents::ProcessRecoveryAuthorities>(state, &state->process_recovery_authorities));
  registry.manage(std::shared_ptr<agents::LifecycleTransitions>(state, &state->lifecycle_transitions));
  registry.manage(std::shared_ptr<agents::SessionModes>(state, &state->session_modes));
  registry.manage(std::shared_ptr<agents::CodexMultiAgentSessions>(state, &state->codex_multi_agent_sessions));
  registry.manage(std::shared_ptr<agents::claude_code::ClaudeCliCache>(state, &state->claude_cli));
  registry.manage(std::shared_ptr<agents::OrchestrationSessionSlot>(state, &state->orchestration_sessions));
  registry.manage(std::shared_ptr<agents::ManagedSessionCancellationSlot>(state, &state->managed_session_cancellation));
  auto road = std::make_shared<session_flows::SessionRoad>(state);
  registry.manage<sessions::SessionCore>(road);
  registry.manage(std::move(road));
}

}  // namespace qz::testing
