/*
 * Turns live records into the form that answers carry, and applies the two changes that follow the
 * end of an agent's process. Each marker finds the session, tests for kClosed and writes under one
 * lock, so a concurrent close cannot slip in between and be overwritten.
 */
#include "agents/session_tables/live_sessions.hpp"

#include <array>

namespace qz::agents {

std::string_view live_session_status_text(LiveSessionStatus status) {
  // Indexed by the enumerator's number, so the order must match the enum's values; at() throws
  // std::out_of_range for 5 or more.
  constexpr std::array<std::string_view, 5> kTexts = {"starting", "connected", "idle", "handover-source", "closed"};
  return kTexts.at(static_cast<std::size_t>(status));
}

SessionRecord to_session_record(const std::string& session_id, const LiveSessionRecord& live) {
  // Designators must follow SessionRecord's declaration order. agent_ended and team_run_bound are
  // not passed on.
  return SessionRecord{.id = session_id,
                       .agent_id = live.agent_id,
                       .name = live.name,
                       .project_path = live.project_path,
                       .status = std::string(live_session_status_text(live.status)),
                       .created_at = live.created_at,
                       .model = live.model,
                       .icon_index = live.icon_index,
                       .is_pinned = live.is_pinned,
                       .auto_continue = live.auto_continue,
                       .isolation = live.isolation,
                       .worktree_path = live.worktree_path,
                       .workspace_path = live.workspace_path,
                       .branch = live.branch,
                       .base_tree_sha = live.base_tree_sha};
}

void LiveSessions::mark_idle_unless_closed(const std::string& session_id) {
  auto sessions = table_.lock();
  auto found = sessions->find(session_id);
  if (found != sessions->end() && found->second.status != LiveSessionStatus::kClosed) {
    found->second.status = LiveSessionStatus::kIdle;
  }
}

void LiveSessions::mark_agent_released(const std::string& session_id) {
  auto sessions = table_.lock();
  auto found = sessions->find(session_id);
  if (found != sessions->end() && found->second.status != LiveSessionStatus::kClosed) {
    // Only the flag changes; going idle is left to mark_idle_unless_closed.
    found->second.agent_ended = true;
  }
}

}  // namespace qz::agents
