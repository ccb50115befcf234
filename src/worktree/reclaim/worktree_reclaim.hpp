#pragma once
// The reclaim commands' bodies: the listing over one or every project, the
// preview of one worktree and the batch removal of chosen worktrees. Every
// request is evaluated afresh, and a worktree is deleted only when that
// evaluation calls it reclaimable and the user-confirmed removal, under the
// lifecycle lock, confirms it.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/reclaim/reclaim_records.hpp"

namespace qz::agents {
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents

namespace qz::worktree {

class WorktreeService;

// Each body reads the session rows through the worktree service's main
// database and the live sessions and agents from the tables the session core
// hands out.

// Larger first; equal sizes by worktree path bytes.
void sort_reclaimable_worktrees(std::vector<ReclaimableWorktree>& records);

boost::asio::awaitable<Result<std::vector<ReclaimableWorktree>, std::string>> list_reclaimable_worktrees(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::optional<std::string> project_path);

// The record of the worktree as it stands now, or nothing.
boost::asio::awaitable<Result<std::optional<ReclaimableWorktree>, std::string>> preview_worktree_reclaim(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::string project_path, std::string worktree_path);

boost::asio::awaitable<Result<ReclaimResult, std::string>> reclaim_worktrees(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::vector<ReclaimRequest> requests);

}  // namespace qz::worktree
