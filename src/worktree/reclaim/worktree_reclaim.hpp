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
struct AppState;
}

namespace qz::worktree {

// Larger first; equal sizes by worktree path bytes.
void sort_reclaimable_worktrees(std::vector<ReclaimableWorktree>& records);

boost::asio::awaitable<Result<std::vector<ReclaimableWorktree>, std::string>> list_reclaimable_worktrees(
    agents::AppState& app, std::optional<std::string> project_path);

// The record of the worktree as it stands now, or nothing.
boost::asio::awaitable<Result<std::optional<ReclaimableWorktree>, std::string>> preview_worktree_reclaim(
    agents::AppState& app, std::string project_path, std::string worktree_path);

boost::asio::awaitable<Result<ReclaimResult, std::string>> reclaim_worktrees(agents::AppState& app,
                                                                             std::vector<ReclaimRequest> requests);

}  // namespace qz::worktree
