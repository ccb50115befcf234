/*
 * Builds the reclaim records of a project from three sources: stored session rows, ids of live
 * sessions and agents, and git's worktree list. The async entry point reads the rows on the
 * blocking pool, copies the live ids under their locks, then sends both to the pool for the git
 * and disk work. Use by a session is settled before the removal classifier is asked, so an
 * occupied checkout is reported as in use whatever its git state.
 */
#include "worktree/reclaim/worktree_evaluation.hpp"

#include <algorithm>

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "worktree/disk/disk_space.hpp"
#include "platform/fs/path_identity.hpp"
#include "worktree/removal/removal_verdicts.hpp"
#include "worktree/removal/unfinished_add.hpp"

namespace qz::worktree {

namespace worktree_evaluation_detail {

// Any other status text counts as unfinished and keeps the checkout in use.
bool finished(const storage::PersistedSession& row) { return row.status == "closed" || row.status == "errored"; }

boost::asio::awaitable<std::set<std::string>> live_session_ids(agents::LiveSessions& live_sessions,
                                                               agents::LiveAgents& live_agents) {
  // Each table is locked in its own scope, so the two locks are not held together and the first is
  // released before the coroutine can suspend on the second.
  std::set<std::string> ids;
  {
    // A closed session's record stays registered until the next start; its
    // checkout is as free as after a restart. A registered agent handle
    // still counts, whatever the record says.
    auto live = live_sessions.lock();
    for (const auto& [id, record] : *live) {
      if (record.status != agents::LiveSessionStatus::kClosed) ids.insert(id);
    }
  }
  {
    auto agents_table = co_await live_agents.lock();
    // The set merges an id found in both tables, and a closed session is still added here if its
    // agent handle remains.
    for (const auto& [id, handle] : *agents_table) ids.insert(id);
  }
  co_return ids;
}

boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> read_rows(
    storage::Database& database) {
  // Only a pointer to the database is captured, so the database must outlive the awaited job.
  auto read = [database = &database]() -> Result<std::vector<storage::PersistedSession>, std::string> {
    auto rows = storage::list_session_rows(*database);
    if (!rows) return fail(rows.error().display());
    return std::move(*rows);
  };
  auto joined = co_await rt::run_blocking(std::move(read));
  // Two failures are possible: the pool job itself, handled here, and the row query, whose error
  // text travels inside the joined value.
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

}  // namespace worktree_evaluation_detail

std::vector<ReclaimableWorktree> evaluate_worktrees_of_project(const std::vector<storage::PersistedSession>& rows,
                                                               const std::set<std::string>& live_session_ids,
                                                               const std::string& project) {
  std::vector<ReclaimableWorktree> records;
  for (const auto& entry : git::read_worktree_list(project)) {
    // The main checkout and worktrees outside the managed roots are left out entirely, not listed
    // as blocked.
    if (entry.is_main || !entry.managed) continue;
    ReclaimableWorktree record{.project_path = project, .worktree_path = entry.path, .branch = entry.branch};
    bool in_use = false;
    for (const auto& row : rows) {
      if (!row.worktree_path || !platform::paths_match_normalized(*row.worktree_path, entry.path)) continue;
      // The first matching row names the owner, but the loop goes on because a later row may still
      // hold the checkout. With a closed row A followed by a running row B, the record shows A and
      // the state is in use.
      if (!record.session_id) {
        record.session_id = row.id;
        record.session_name = row.name;
      }
      // Either sign is enough: a finished row with a live agent handle blocks, and so does an
      // unfinished row with no live id.
      if (live_session_ids.contains(row.id) || !worktree_evaluation_detail::finished(row)) in_use = true;
    }
    record.estimated_bytes = directory_tree_bytes(entry.path).value_or(0);
    // The order of the branches matters: use by a session wins, then an add left unfinished with
    // no owner row, and only then the classifier's verdict.
    if (in_use) {
      record.state = ReclaimState::kInUse;
      record.reason = kReclaimInUseReason;
    } else if (!record.session_id && is_unfinished_worktree_add(entry.path)) {
      // An add killed half-way for a start that never got its row: the
      // reclaim finishes or undoes it, then decides as for any checkout.
      record.state = ReclaimState::kReclaimable;
    } else {
      // Classified in the user-confirmed mode, matching the user-confirmed removal that a reclaim
      // runs later.
      std::tie(record.state, record.reason) = reclaim_state_for_outcome(
          classify_checkout_for_removal(project, entry.path, entry.branch, WorktreeCleanupMode::kUserConfirmed));
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> session_project_paths(const std::vector<storage::PersistedSession>& rows) {
  std::vector<std::string> paths;
  paths.reserve(rows.size());
  for (const auto& row : rows) paths.push_back(row.project_path);
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

boost::asio::awaitable<Result<std::vector<ReclaimableWorktree>, std::string>> evaluate_project_worktrees(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::string project) {
  namespace detail = worktree_evaluation_detail;
  auto rows = co_await detail::read_rows(database);
  if (!rows) co_return fail(std::move(rows).error());
  auto ids = co_await detail::live_session_ids(live_sessions, live_agents);
  // The job owns its rows, ids and project text, so it does not depend on this coroutine's locals
  // while it runs on the pool.
  auto evaluate = [rows = std::move(*rows), ids = std::move(ids), project = std::move(project)] {
    return evaluate_worktrees_of_project(rows, ids, project);
  };
  auto joined = co_await rt::run_blocking(std::move(evaluate));
  if (!joined) co_return fail(joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::vector<std::string>, std::string>> list_session_project_paths(
    storage::Database& database) {
  auto rows = co_await worktree_evaluation_detail::read_rows(database);
  if (!rows) co_return fail(std::move(rows).error());
  co_return session_project_paths(*rows);
}

}  // namespace qz::worktree
