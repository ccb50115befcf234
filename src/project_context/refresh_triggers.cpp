/*
 * Turns outside signals into context jobs: watcher paths, a changed HEAD and elapsed time each end
 * in a push to the manager's job queue. The poll and maintenance functions keep no state of their
 * own; the caller owns the last signature and the next due time and must pass the same variables
 * on every call. The remaining function picks the reconcile interval from the resource mode.
 */
#include "project_context/refresh_triggers.hpp"

#include <algorithm>

#include "project_context/workspace/exclusions.hpp"

namespace qz::project_context {

bool enqueue_file_changes(ContextManager& manager, const std::string& workspace_key, std::uint32_t event_count,
                          std::vector<std::string> paths) {
  const auto config = manager.current_context_config();
  if (!config.enabled) return false;
  const auto now = manager.now();
  (void)manager.governor.record_watcher_events(event_count, now);
  std::string project_key;
  // The exclusion globs are looked up by project, but the caller knows only the workspace, so the
  // registry supplies the key. It stays empty when the workspace is not registered.
  for (const auto& entry : manager.list_registry_entries()) {
    if (entry.scope.workspace_key == workspace_key) {
      project_key = entry.scope.project_key;
      break;
    }
  }
  ExclusionRules rules(project_exclusion_globs(config, project_key));
  std::vector<std::string> kept;
  for (auto& path : paths) {
    // A trailing slash is what marks a path as a directory for the exclusion rules.
    if (is_safe_relative_path(path) && !rules.classify(path, path.ends_with("/"))) kept.push_back(std::move(path));
  }
  // std::unique removes only adjacent duplicates, so the sort has to come first: b, a, b becomes
  // a, b.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  if (kept.empty()) return false;
  manager.memory.count_change_batch(workspace_key);
  return manager.jobs.push(new_context_job(TriggerReason::kFileChange, workspace_key, std::move(kept), now))
      .has_value();
}

// The NUL separators keep a missing commit distinct from a missing branch. Commit abc on main
// gives abc, NUL, main, NUL, false; the same commit detached gives abc, NUL, NUL, true, so
// detaching without moving still changes the signature.
std::string head_signature(const LiveGitHead& head) {
  std::string signature = head.head.value_or("");
  signature.push_back('\0');
  signature += head.branch.value_or("");
  signature.push_back('\0');
  signature += head.head && !head.branch ? "true" : "false";
  return signature;
}

bool poll_git_head(ContextManager& manager, const ContextScope& scope, std::optional<std::string>& last_signature) {
  const auto head = read_live_git_head(scope.workspace_path, std::chrono::seconds(2));
  // A failed git reading leaves the stored signature alone, so the next good one is compared with
  // the last known state.
  if (!head.is_git) return false;
  auto signature = head_signature(head);
  // The first signature is only a baseline, since there is nothing earlier to compare it with.
  if (!last_signature) {
    last_signature = std::move(signature);
    return false;
  }
  if (*last_signature == signature) return false;
  last_signature = std::move(signature);
  (void)manager.jobs.push(new_context_job(TriggerReason::kGitHead, scope.workspace_key, {}, manager.now()));
  return true;
}

bool schedule_maintenance(ContextManager& manager, const ContextScope& scope,
                          std::chrono::steady_clock::time_point& next_maintenance) {
  const auto now = manager.now();
  if (now < next_maintenance) return false;
  // Workspaces of one project share its maintenance, so the first registry entry with the project
  // key is taken as owner and the others queue nothing.
  std::optional<std::string> owner;
  for (const auto& entry : manager.list_registry_entries()) {
    if (entry.scope.project_key == scope.project_key) {
      owner = entry.scope.workspace_key;
      break;
    }
  }
  if (!owner || *owner != scope.workspace_key) {
    // Checking again in a minute lets this workspace take over if the registry order changes.
    next_maintenance = now + std::chrono::seconds(60);
    return false;
  }
  const auto queued = manager.jobs.push(new_context_job(TriggerReason::kMaintenance, scope.workspace_key, {}, now));
  if (!queued) {
    next_maintenance = now + std::chrono::seconds(60);
    return false;
  }
  const bool conservative = manager.current_context_config().resource_mode == settings::ResourceMode::kConservative;
  // 172800 s is two days and 86400 s is one, counted from this call rather than from the previous
  // due time.
  next_maintenance = now + std::chrono::seconds(conservative ? 172800 : 86400);
  return true;
}

std::chrono::seconds reconcile_interval(ContextManager& manager) {
  return manager.current_context_config().resource_mode == settings::ResourceMode::kConservative
             ? std::chrono::seconds(900)
             : std::chrono::seconds(300);
}

}  // namespace qz::project_context
