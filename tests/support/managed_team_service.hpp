#pragma once
// The Team service a bridge test's session commands reach the live-run
// registry through (a prompt, a question's answer, an OpenCode turn admit a
// member's turn there), managed with a new registry on a managed AppState's
// tables. Its workspace write gate is the one the test manages when it has
// (so manage that first), else one of its own kept alive with the service,
// which leaves the gate's own commands unmanaged as before; the same for the
// session core's door.

#include <memory>

#include "agents/app_state.hpp"
#include "platform/shell/state_registry.hpp"
#include "sessions/session_core.hpp"
#include "team/state/team_registry.hpp"
#include "team/team_service.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::testing {

namespace managed_team_service_detail {

struct TeamServiceHolder {
  TeamServiceHolder(const std::shared_ptr<agents::AppState>& state, team::TeamRegistry& teams,
                    worktree::WorkspaceWriteGate* managed_gate, sessions::SessionCore* managed_core)
      : own_gate(managed_gate == nullptr
                     ? std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate)
                     : nullptr),
        own_core(managed_core == nullptr ? std::make_shared<sessions::SessionCore>(state) : nullptr),
        service(team::TeamServiceParts{
            *state->database,
            teams,
            {managed_gate == nullptr ? *own_gate : *managed_gate, state->live_agents},
            state->codex_multi_agent_sessions,
            {managed_core == nullptr ? *own_core : *managed_core, state->prompt_context_engine}}) {}

  std::shared_ptr<worktree::WorkspaceWriteGate> own_gate;
  std::shared_ptr<sessions::SessionCore> own_core;
  team::TeamService service;
};

}  // namespace managed_team_service_detail

// `teams` is the live-run registry the service holds: a new one unless the
// caller keeps its own to read runs from.
inline void manage_team_service(shell::ManagedStateRegistry& registry, const std::shared_ptr<agents::AppState>& state,
                                std::shared_ptr<team::TeamRegistry> teams = std::make_shared<team::TeamRegistry>()) {
  registry.manage(teams);
  auto held = std::make_shared<managed_team_service_detail::TeamServiceHolder>(
      state, *teams, registry.try_get<worktree::WorkspaceWriteGate>(), registry.try_get<sessions::SessionCore>());
  registry.manage(std::shared_ptr<team::TeamService>(held, &held->service));
}

}  // namespace qz::testing
