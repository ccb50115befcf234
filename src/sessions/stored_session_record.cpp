#include "sessions/stored_session_record.hpp"

#include <utility>

#include "core/time/time_text.hpp"

namespace qz::sessions {
namespace {

// Rows keep the creation instant with a numeric offset; a session's record
// shows it in UTC with "Z", as a record made at the creation does. A text
// that does not parse is shown as stored.
std::string record_created_at(const std::string& stored) {
  const auto instant = time::parse_rfc3339(stored);
  return instant ? time::rfc3339(*instant, time::Fraction::kAuto) : stored;
}

}  // namespace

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
                                   .created_at = record_created_at(row.created_at),
                                   .icon_index = row.icon_index,
                                   .is_pinned = row.is_pinned,
                                   .auto_continue = row.auto_continue,
                                   .base_tree_sha = row.base_tree_sha};
}

}  // namespace qz::sessions
