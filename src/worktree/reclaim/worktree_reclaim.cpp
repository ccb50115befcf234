/*
 * Serves the listing, the preview and the batch removal, all built on evaluate_project_worktrees.
 * The listing gathers records over the projects and sorts them; the preview picks one record out
 * of its project. The batch handles requests one after another, evaluating the project again
 * before each, so a removal earlier in the batch is already visible to the next request. Only a
 * record found reclaimable goes on to the removal, whose own outcome then decides what is
 * reported.
 */
#include "worktree/reclaim/worktree_reclaim.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "core/runtime/blocking_pool.hpp"
#include "platform/fs/path_identity.hpp"
#include "worktree/reclaim/worktree_evaluation.hpp"
#include "worktree/removal/removal_entry_points.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::worktree {

namespace worktree_reclaim_detail {

// The result points into the given vector and is valid only while that vector lives unchanged.
// Paths are matched, not compared as text, so a caller's spelling may differ from git's.
const ReclaimableWorktree* find_record(const std::vector<ReclaimableWorktree>& records, const std::string& worktree) {
  for (const auto& record : records) {
    if (platform::paths_match_normalized(record.worktree_path, worktree)) return &record;
  }
  return nullptr;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Testing b against the room left above a avoids the wrap. With a two below the maximum and b at
  // 5, 5 is greater than 2, so the maximum is returned.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace worktree_reclaim_detail

void sort_reclaimable_worktrees(std::vector<ReclaimableWorktree>& records) {
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    // The path breaks ties, so equal sizes keep the same order from one listing to the next.
    if (a.estimated_bytes != b.estimated_bytes) return a.estimated_bytes > b.estimated_bytes;
    return a.worktree_path < b.worktree_path;
  });
}

boost::asio::awaitable<Result<std::vector<ReclaimableWorktree>, std::string>> list_reclaimable_worktrees(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::optional<std::string> project_path) {
  std::vector<std::string> projects;
  // A given project is the only one looked at; without one, every distinct project path in the
  // session rows is tried.
  if (project_path) {
    projects.push_back(std::move(*project_path));
  } else {
    auto listed = co_await list_session_project_paths(worktrees.database());
    if (!listed) co_return fail(std::move(listed).error());
    projects = std::move(*listed);
  }
  std::vector<ReclaimableWorktree> all;
  for (auto& project : projects) {
    struct stat info {};
    // A project folder that cannot be examined, such as one since deleted, is skipped and does not
    // fail the listing. An evaluation error further down does end it.
    if (::stat(project.c_str(), &info) != 0) continue;
    auto records =
        co_await evaluate_project_worktrees(worktrees.database(), live_sessions, live_agents, std::move(project));
    if (!records) co_return fail(std::move(records).error());
    std::move(records->begin(), records->end(), std::back_inserter(all));
  }
  sort_reclaimable_worktrees(all);
  co_return all;
}

boost::asio::awaitable<Result<std::optional<ReclaimableWorktree>, std::string>> preview_worktree_reclaim(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::string project_path, std::string worktree_path) {
  auto records =
      co_await evaluate_project_worktrees(worktrees.database(), live_sessions, live_agents, std::move(project_path));
  if (!records) co_return fail(std::move(records).error());
  const ReclaimableWorktree* found = worktree_reclaim_detail::find_record(*records, worktree_path);
  // The record is copied out because found points into records, which ends with this coroutine. No
  // match is a successful empty answer, not an error.
  co_return found ? std::optional<ReclaimableWorktree>(*found) : std::nullopt;
}

boost::asio::awaitable<Result<ReclaimResult, std::string>> reclaim_worktrees(
    WorktreeService& worktrees, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::vector<ReclaimRequest> requests) {
  namespace detail = worktree_reclaim_detail;
  ReclaimResult result;
  for (auto& request : requests) {
    // The project path is copied, not moved, because the removal below needs it again.
    auto records =
        co_await evaluate_project_worktrees(worktrees.database(), live_sessions, live_agents, request.project_path);
    if (!records) co_return fail(std::move(records).error());
    const ReclaimableWorktree* record = detail::find_record(*records, request.worktree_path);
    ReclaimItemResult item{.worktree_path = request.worktree_path};
    if (record == nullptr) {
      // Also the answer when the path belongs to the main checkout or an unmanaged worktree, since
      // the evaluation lists neither.
      item.reason = kReclaimNotRegisteredReason;
    } else if (record->state != ReclaimState::kReclaimable) {
      item.reason = record->reason;
    } else {
      // Without an owner row an interrupted add of a killed start is settled first.
      const auto unfinished_add = record->session_id ? UnfinishedAddPolicy::kKeep : UnfinishedAddPolicy::kSettle;
      // The job holds copies of all it needs. A branch named in the request takes precedence over
      // the one just evaluated.
      auto remove = [project = request.project_path, worktree = request.worktree_path,
                     branch = request.branch ? request.branch : record->branch, unfinished_add] {
        return remove_worktree_user_confirmed(project, worktree, branch, unfinished_add);
      };
      auto outcome = co_await rt::run_blocking(std::move(remove));
      // This is a failure of the pool job itself and ends the batch with an error; a checkout the
      // removal declined is an ordinary kept item.
      if (!outcome) co_return fail("Reclaim task failed: " + outcome.error().display());
      if (*outcome == WorktreeSweepOutcome::kRemoved) {
        item.removed = true;
        // The size has to come from the earlier evaluation, as the folder is gone by now.
        item.reclaimed_bytes = record->estimated_bytes;
      } else {
        // The checkout may have changed since the evaluation, so the reason is taken from the
        // removal's outcome and not from the record.
        item.reason = reclaim_state_for_outcome(*outcome).second;
      }
    }
    if (item.removed) {
      ++result.removed_count;
      result.reclaimed_bytes = detail::saturating_add(result.reclaimed_bytes, item.reclaimed_bytes);
    } else {
      ++result.kept_count;
    }
    result.items.push_back(std::move(item));
  }
  co_return result;
}

}  // namespace qz::worktree
