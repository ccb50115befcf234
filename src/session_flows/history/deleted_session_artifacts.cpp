#include "session_flows/history/deleted_session_artifacts.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "git/branch_writes/branch_writes.hpp"
#include "git/guards/repository_lock.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/fs/path_identity.hpp"
#include "session_flows/history/session_history_internal.hpp"
#include "sessions/cleanup/isolated_workspace_removal.hpp"

namespace qz::session_flows {
namespace deleted_session_artifacts_detail {

bool same_path(const std::optional<std::string>& left, const std::optional<std::string>& right) {
  return left && right && platform::paths_match_normalized(*left, *right);
}

bool is_live_worktree_session(const storage::PersistedSession& row) {
  return row.isolation == "worktree" && row.status != "closed" && row.status != "errored";
}

enum class WorktreeStep { kAbsent, kRemoved, kKept };

WorktreeStep remove_worktree(const SessionCleanupPlan& plan) {
  std::error_code error;
  const auto status = std::filesystem::status(*plan.worktree_path, error);
  const std::filesystem::path project(plan.project_path);
  if (error || !std::filesystem::exists(status)) {
    // git still registers a checkout whose folder was deleted by hand, and
    // will not delete a branch checked out there: that one registration goes
    // (git refuses a locked one), so the merged branch can follow.
    auto repository_lock = git::lock_repository_mutex(project);
    (void)git::run_git_text(project, {"worktree", "remove", *plan.worktree_path});
    return WorktreeStep::kAbsent;
  }
  auto repository_lock = git::lock_repository_mutex(project);
  auto removed = sessions::detach_worktree_shared_environment(repository_lock, project, *plan.worktree_path, false);
  if (removed.has_value()) return WorktreeStep::kRemoved;
  QZ_LOG_WARN(kSessionHistoryLogTarget, "[delete_persisted_sessions] kept worktree with unsaved changes: {}",
              *plan.worktree_path);
  return WorktreeStep::kKept;
}

bool delete_merged_branch(const SessionCleanupPlan& plan) {
  const std::filesystem::path project(plan.project_path);
  auto preview = git::inspect_branch_deletion(project, *plan.branch);
  if (!preview.has_value() || preview->is_current || preview->unmerged_commits != 0) return false;
  git::DeleteBranchRequest request{.name = *plan.branch,
                                   .force = false,
                                   .expected_tip = preview->branch_sha,
                                   .expected_target = preview->target_sha};
  return git::delete_branch_in_checkout(project, request).has_value();
}

}  // namespace deleted_session_artifacts_detail

ArtifactPlanning plan_artifact_cleanup(const std::vector<storage::PersistedSession>& rows,
                                       const std::unordered_set<std::string>& deleted_ids) {
  using deleted_session_artifacts_detail::same_path;
  ArtifactPlanning planning;
  std::vector<std::string> shared_paths;
  const auto kept = [&](const storage::PersistedSession& row) { return !deleted_ids.contains(row.id); };
  for (const auto& row : rows) {
    if (!deleted_ids.contains(row.id)) continue;
    std::optional<std::string> worktree;
    if (row.worktree_path) {
      const bool shared = std::ranges::any_of(
          rows, [&](const auto& other) { return kept(other) && same_path(other.worktree_path, row.worktree_path); });
      if (shared) {
        if (std::ranges::none_of(shared_paths, [&](const auto& path) { return same_path(path, row.worktree_path); })) {
          shared_paths.push_back(*row.worktree_path);
        }
      } else if (std::ranges::none_of(planning.plans,
                                      [&](const auto& plan) { return same_path(plan.worktree_path, row.worktree_path); })) {
        worktree = row.worktree_path;
      }
    }
    std::optional<std::string> branch;
    if (row.branch) {
      const auto names_branch = [&](const std::string& project, const std::optional<std::string>& other_branch) {
        return other_branch == row.branch && platform::paths_match_normalized(project, row.project_path);
      };
      const bool kept_elsewhere =
          std::ranges::any_of(rows, [&](const auto& other) { return kept(other) && names_branch(other.project_path, other.branch); });
      const bool planned =
          std::ranges::any_of(planning.plans, [&](const auto& plan) { return names_branch(plan.project_path, plan.branch); });
      if (!kept_elsewhere && !planned) branch = row.branch;
    }
    if (worktree || branch) {
      planning.plans.push_back(
          SessionCleanupPlan{.project_path = row.project_path, .worktree_path = std::move(worktree), .branch = std::move(branch)});
    }
  }
  planning.shared_worktrees = shared_paths.size();
  return planning;
}

SurvivingPlans drop_plans_owned_by_live_sessions(std::vector<SessionCleanupPlan> plans,
                                                 const std::vector<storage::PersistedSession>& rows) {
  using namespace deleted_session_artifacts_detail;
  SurvivingPlans surviving;
  for (auto& plan : plans) {
    const bool owned = std::ranges::any_of(rows, [&](const storage::PersistedSession& row) {
      if (!is_live_worktree_session(row)) return false;
      if (same_path(row.worktree_path, plan.worktree_path)) return true;
      return plan.branch && row.branch == plan.branch && platform::paths_match_normalized(row.project_path, plan.project_path);
    });
    if (!owned) {
      surviving.plans.push_back(std::move(plan));
      continue;
    }
    QZ_LOG_WARN(kSessionHistoryLogTarget,
                "[delete_persisted_sessions] kept worktree artifacts still owned by a live session: {}",
                plan.worktree_path.value_or(plan.project_path));
    if (plan.worktree_path) ++surviving.owned_by_live;
  }
  return surviving;
}

ArtifactCleanupOutcome remove_deleted_session_artifacts(const worktree::WorktreeLifecycleGuard& /*lifecycle*/,
                                                        const std::vector<SessionCleanupPlan>& plans) {
  using namespace deleted_session_artifacts_detail;
  ArtifactCleanupOutcome outcome;
  for (const auto& plan : plans) {
    if (plan.worktree_path) {
      const WorktreeStep step = remove_worktree(plan);
      if (step == WorktreeStep::kKept) {
        // The branch of a checkout that could not go stays with it.
        ++outcome.removal_failures;
        continue;
      }
      if (step == WorktreeStep::kRemoved) ++outcome.worktrees_removed;
    }
    if (!plan.branch || is_blank(*plan.branch)) continue;
    if (delete_merged_branch(plan)) {
      ++outcome.branches_deleted;
    } else {
      outcome.branches_kept.push_back(*plan.branch);
    }
  }
  return outcome;
}

}  // namespace qz::session_flows
