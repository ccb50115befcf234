#include "sessions/handover_restore.hpp"

#include <fmt/format.h>

#include "core/time/time_text.hpp"
#include "worktree/create/checkout_containment.hpp"

namespace qz::sessions {

Result<agents::LiveSessionRecord, std::string> handover_restore_record_from_row(const storage::PersistedSession& row) {
  if (row.status != "handover-source") {
    return fail(fmt::format("Persisted session {} is not reserved as a handover source", row.id));
  }
  const auto agent = agents::parse_agent_id_code(row.agent_id);
  if (!agent || *agent == agents::AgentId::kGrok) {
    return fail(fmt::format("Unknown persisted agent id for handover restore: {}", row.agent_id));
  }
  if (!time::parse_rfc3339(row.created_at)) {
    return fail(fmt::format("Invalid persisted session timestamp: {} is not an RFC 3339 date and time",
                            row.created_at));
  }
  std::optional<std::string> workspace;
  if (row.worktree_path) {
    QZ_TRY(auto contained, worktree::check_isolated_checkout_containment(row.project_path, *row.worktree_path));
    workspace = contained.string();
  }
  return agents::LiveSessionRecord{.project_path = row.project_path,
                                   .workspace_path = std::move(workspace),
                                   .worktree_path = row.worktree_path,
                                   .agent_id = *agent,
                                   .isolation = row.isolation,
                                   .branch = row.branch,
                                   .model = row.model,
                                   .status = agents::LiveSessionStatus::kHandoverSource,
                                   .name = row.name,
                                   .created_at = row.created_at,
                                   .icon_index = row.icon_index,
                                   .is_pinned = row.is_pinned,
                                   .auto_continue = row.auto_continue,
                                   .base_tree_sha = row.base_tree_sha};
}

}  // namespace qz::sessions
