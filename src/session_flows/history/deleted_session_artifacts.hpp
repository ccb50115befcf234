#pragma once
// The worktrees and branches that deleted sessions leave behind, removed
// only when nothing else needs them: planned from the rows before they are
// deleted, thinned by the sessions still live afterwards, and removed last
// without force (a worktree with uncommitted changes stays, and so does a
// branch with commits the project's HEAD lacks). Worktree paths are
// compared by path identity (platform::paths_match_normalized), branches
// byte for byte.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/records/session_rows.hpp"

namespace qz::worktree {
class WorktreeLifecycleGuard;
}

namespace qz::session_flows {

// One candidate clean-up: always at least one of the two optional parts.
struct SessionCleanupPlan {
  std::string project_path;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  friend bool operator==(const SessionCleanupPlan&, const SessionCleanupPlan&) = default;
};

struct ArtifactPlanning {
  std::vector<SessionCleanupPlan> plans;
  // Distinct worktree paths of deleted sessions that a kept session names.
  std::uint64_t shared_worktrees = 0;
};

// `rows` newest first, as read before the deletion. The newest deleted
// session naming a worktree or branch carries it; a worktree any kept row
// names, or a branch a kept row of the same project names, is not planned.
[[nodiscard]] ArtifactPlanning plan_artifact_cleanup(const std::vector<storage::PersistedSession>& rows,
                                                     const std::unordered_set<std::string>& deleted_ids);

struct SurvivingPlans {
  std::vector<SessionCleanupPlan> plans;
  // Dropped plans that carried a worktree path.
  std::uint64_t owned_by_live = 0;
};

// Drops every plan whose worktree or (project, branch) a live worktree
// session among `rows` (read after the deletion) still uses.
[[nodiscard]] SurvivingPlans drop_plans_owned_by_live_sessions(std::vector<SessionCleanupPlan> plans,
                                                               const std::vector<storage::PersistedSession>& rows);

struct ArtifactCleanupOutcome {
  std::uint64_t worktrees_removed = 0;
  std::uint64_t removal_failures = 0;
  std::uint64_t branches_deleted = 0;
  std::vector<std::string> branches_kept;
};

// Removes each plan's worktree (a missing folder is passed over) and then,
// only when that worked or there was none, deletes its branch when the
// preview shows it neither current nor unmerged, naming the reviewed commits
// so that a change in between refuses. Never fails as a whole. Blocking: run
// on the blocking pool while `lifecycle` is held.
[[nodiscard]] ArtifactCleanupOutcome remove_deleted_session_artifacts(const worktree::WorktreeLifecycleGuard& lifecycle,
                                                                      const std::vector<SessionCleanupPlan>& plans);

}  // namespace qz::session_flows
