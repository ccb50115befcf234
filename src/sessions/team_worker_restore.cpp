/*
 * Checks a stored worker row against its run in order of owner, project, timestamp and workspace,
 * and hands the row back with the parsed time and the derived workspace. The first mismatch ends
 * the check, so the git containment check runs only for rows that passed the earlier tests.
 */
#include "sessions/team_worker_restore.hpp"

#include <fmt/format.h>

#include "core/time/time_text.hpp"
#include "git/worktrees/checkout_containment.hpp"

namespace qz::sessions {

Result<RestoredTeamWorker, std::string> check_persisted_team_worker(storage::PersistedSession row,
                                                                    std::string_view run_project_path,
                                                                    std::string_view run_workspace_path) {
  if (row.agent_id != "codex") {
    return fail(fmt::format("Persisted Team worker {} is owned by {}, not Codex", row.id, row.agent_id));
  }
  // A shared session may have the run's workspace as its project: with run project /p and
  // workspace /p/wt, a row whose project is /p/wt passes.
  const bool shared_in_workspace =
      row.isolation == "shared" && !row.worktree_path && row.project_path == run_workspace_path;
  if (row.project_path != run_project_path && !shared_in_workspace) {
    return fail(fmt::format("Persisted Team worker {} no longer matches the run project", row.id));
  }
  const auto created_at = time::parse_rfc3339(row.created_at);
  if (!created_at) {
    return fail(fmt::format("Invalid persisted Team worker timestamp: input is not a valid RFC 3339 time: {}",
                            row.created_at));
  }
  std::string workspace = row.project_path;
  if (row.worktree_path) {
    QZ_TRY(auto contained, git::check_isolated_checkout_containment(row.project_path, *row.worktree_path));
    workspace = contained.string();
  }
  // This also catches a row that passed on project alone: project /p without a worktree gives
  // workspace /p, which is refused when the run works in /p/wt.
  if (workspace != run_workspace_path) {
    return fail(fmt::format("Persisted Team worker {} no longer matches the run workspace", row.id));
  }
  return RestoredTeamWorker{.row = std::move(row), .created_at = *created_at, .workspace = std::move(workspace)};
}

}  // namespace qz::sessions
