/*
 * Checks a stored row step by step, cheapest tests first, and hands it to live_record_from_row
 * with the handover-source status. The first failed check ends the restore.
 */
#include "sessions/handover_restore.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/time/time_text.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "sessions/stored_session_record.hpp"

namespace qz::sessions {

Result<agents::LiveSessionRecord, std::string> handover_restore_record_from_row(const storage::PersistedSession& row) {
  if (row.status != "handover-source") {
    return fail(fmt::format("Persisted session {} is not reserved as a handover source", row.id));
  }
  const auto agent = agents::parse_agent_id_code(row.agent_id);
  // Grok has a valid id code but is refused with the same text as an unknown one.
  if (!agent || *agent == agents::AgentId::kGrok) {
    return fail(fmt::format("Unknown persisted agent id for handover restore: {}", row.agent_id));
  }
  // Parsed just to validate; the row itself goes on unchanged.
  if (!time::parse_rfc3339(row.created_at)) {
    return fail(fmt::format("Invalid persisted session timestamp: {} is not an RFC 3339 date and time",
                            row.created_at));
  }
  std::optional<std::string> workspace;
  // The path returned by the containment check is used, not the stored text. Without a worktree
  // the workspace stays empty.
  if (row.worktree_path) {
    QZ_TRY(auto contained, git::check_isolated_checkout_containment(row.project_path, *row.worktree_path));
    workspace = contained.string();
  }
  return live_record_from_row(row, *agent, std::move(workspace), agents::LiveSessionStatus::kHandoverSource);
}

}  // namespace qz::sessions
