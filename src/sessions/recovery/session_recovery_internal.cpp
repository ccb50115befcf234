/*
 * Reads the live-session and live-agent tables for the recovery code, returning copies so that no
 * lock outlives a call.
 */
#include "sessions/recovery/session_recovery_internal.hpp"

#include "agents/app_state.hpp"

namespace qz::sessions::session_recovery {

std::string no_registered_session(const std::string& session_id) {
  return "No session is registered with id " + session_id;
}

std::optional<agents::LiveSessionRecord> copy_registered_session(agents::AppState& state,
                                                                const std::string& session_id) {
  auto sessions = state.live_sessions.lock();
  auto found = sessions->find(session_id);
  if (found == sessions->end()) return std::nullopt;
  // The copy is made while the lock is still held, so the caller gets a record that later table
  // changes cannot affect.
  return found->second;
}

std::unordered_set<std::string> registered_session_ids(agents::AppState& state) {
  auto sessions = state.live_sessions.lock();
  std::unordered_set<std::string> ids;
  for (const auto& [id, record] : *sessions) ids.insert(id);
  return ids;
}

std::string session_checkout(const agents::LiveSessionRecord& session) {
  if (session.workspace_path) return *session.workspace_path;
  if (session.worktree_path) return *session.worktree_path;
  return session.project_path;
}

boost::asio::awaitable<AgentLookup> look_up_agent(agents::AppState& state, const std::string& session_id) {
  // This lock is awaited, so a busy table suspends the coroutine instead of blocking its thread.
  auto live_agents = co_await state.live_agents.lock();
  auto found = live_agents->find(session_id);
  // For an absent session agent_id keeps its default of kClaudeCode, so it means something only
  // when `registered` is true.
  if (found == live_agents->end()) co_return AgentLookup{};
  co_return AgentLookup{.registered = true, .running = found->second->is_running(), .agent_id = found->second->agent_id()};
}

}  // namespace qz::sessions::session_recovery
