#pragma once
// The check made before a stored Team worker session is reopened for its
// run: a Codex session of the run's project (or a shared session of its
// workspace) whose workspace is still exactly the run's. Blocking (git and
// the file system for a worktree's containment): run it on the blocking pool.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::sessions {

struct RestoredTeamWorker {
  storage::PersistedSession row;
  time::TimePoint created_at;
  std::string workspace;  // the checked workspace
};

// Refusals: "Persisted Team worker {id} is owned by {agent}, not Codex",
// "Persisted Team worker {id} no longer matches the run project", "Invalid
// persisted Team worker timestamp: {error}", the worktree containment
// check's own text, "Persisted Team worker {id} no longer matches the run
// workspace".
Result<RestoredTeamWorker, std::string> check_persisted_team_worker(storage::PersistedSession row,
                                                                    std::string_view run_project_path,
                                                                    std::string_view run_workspace_path);

}  // namespace qz::sessions
