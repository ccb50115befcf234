/*
 * Collects six session-core objects from one IPC request into the single value that clean-up
 * handlers take. Each lookup is checked before the next starts, so the first one that fails ends
 * the extraction and its error text becomes the result. Only when all are present is the aggregate
 * built, which means a handler never sees a partly filled one.
 */
#include "commands/disk_cleanup/cleanup_sessions_param.hpp"

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::commands {

std::expected<worktree::CleanupSessionSources, std::string> CleanupSessionsParam::extract(
    const ipc::ArgumentRequest& request) const {
  auto write_gate = ipc::state<worktree::WorkspaceWriteGate>("workspaceWriteGate").extract(request);
  if (!write_gate) return std::unexpected(std::move(write_gate).error());
  auto live_sessions = ipc::state<agents::LiveSessions>("liveSessions").extract(request);
  if (!live_sessions) return std::unexpected(std::move(live_sessions).error());
  auto live_agents = ipc::state<agents::LiveAgents>("liveAgents").extract(request);
  if (!live_agents) return std::unexpected(std::move(live_agents).error());
  auto authorities = ipc::state<agents::ProcessRecoveryAuthorities>("processRecoveryAuthorities").extract(request);
  if (!authorities) return std::unexpected(std::move(authorities).error());
  auto transitions = ipc::state<agents::LifecycleTransitions>("lifecycleTransitions").extract(request);
  if (!transitions) return std::unexpected(std::move(transitions).error());
  auto hidden_writers = ipc::state<agents::HiddenRepositoryWriters>("hiddenRepositoryWriters").extract(request);
  if (!hidden_writers) return std::unexpected(std::move(hidden_writers).error());
  // The aggregate is filled by position, so this order must match the member order of
  // CleanupSessionSources. The gate itself is not passed on, only the database it gives access to.
  return worktree::CleanupSessionSources{write_gate->get().database(), live_sessions->get(), live_agents->get(),
                                         authorities->get(), transitions->get(), hidden_writers->get()};
}

}  // namespace qz::commands
