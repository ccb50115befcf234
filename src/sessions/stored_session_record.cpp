#include "sessions/stored_session_record.hpp"

#include <utility>

namespace qz::sessions {

agents::LiveSessionRecord live_record_from_row(const storage::PersistedSession& row, agents::AgentId agent,
                                               std::optional<std::string> workspace,
                                               agents::LiveSessionStatus status) {
  return agents::LiveSessionRecord{.project_path = row.project_path,
                                   .workspace_path = std::move(workspace),
                                   .worktree_path = row.worktree_path,
                                   .agent_id = agent,
                                   .isolation = row.isolation,
                                   .branch = row.branch,
                                   .model = row.model,
                                   .status = status,
                                   .name = row.name,
                                   .created_at = row.created_at,
                                   .icon_index = row.icon_index,
                                   .is_pinned = row.is_pinned,
                                   .auto_continue = row.auto_continue,
                                   .base_tree_sha = row.base_tree_sha};
}

}  // namespace qz::sessions
