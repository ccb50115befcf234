#pragma once
// What turns into indexing jobs besides explicit requests: batches of
// changed paths from a workspace's watcher, a moved HEAD, the periodic idle
// reconcile and the daily maintenance of a project's store.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project_context/context_manager.hpp"
#include "project_context/evidence/git/live_git_state.hpp"

namespace qz::project_context {

// Queues (or merges into) a file_change job of the workspace's safe,
// not excluded paths; false when project context is off, nothing is left
// or the queue is full. Blocking (configuration read).
bool enqueue_file_changes(ContextManager& manager, const std::string& workspace_key, std::uint32_t event_count,
                          std::vector<std::string> paths);

// HEAD commit, NUL, branch, NUL, "true"/"false" for a detached HEAD.
[[nodiscard]] std::string head_signature(const LiveGitHead& head);

// Reads branch and HEAD; a changed signature (not the first one seen) queues
// a git_head job of the whole workspace. Blocking.
bool poll_git_head(ContextManager& manager, const ContextScope& scope, std::optional<std::string>& last_signature);

// At `next_maintenance`, the project's first registered workspace queues its
// maintenance (prune) job; the next one is due a day later (two in the
// conservative mode), or in a minute when the queue was full or another
// workspace owns the project's maintenance.
bool schedule_maintenance(ContextManager& manager, const ContextScope& scope,
                          std::chrono::steady_clock::time_point& next_maintenance);

// 300 s balanced, 900 s conservative.
[[nodiscard]] std::chrono::seconds reconcile_interval(ContextManager& manager);

}  // namespace qz::project_context
