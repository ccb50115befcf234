#pragma once
// The reclaim view of one project: each managed worktree other than the main
// checkout, with its size, the session row that owns it and whether it can
// be reclaimed now. Reads only; nothing is cached, every call looks afresh.

#include <boost/asio/awaitable.hpp>

#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/reclaim/reclaim_records.hpp"

namespace qz::agents {
class LiveAgents;
class LiveSessions;
}  // namespace qz::agents
namespace qz::storage {
class Database;
}

namespace qz::worktree {

// The evaluation over rows and live ids already read. Blocking (git, file
// walks). `project` is echoed in every record as given.
[[nodiscard]] std::vector<ReclaimableWorktree> evaluate_worktrees_of_project(
    const std::vector<storage::PersistedSession>& rows, const std::set<std::string>& live_session_ids,
    const std::string& project);

// The distinct project paths of the rows, in byte order.
[[nodiscard]] std::vector<std::string> session_project_paths(const std::vector<storage::PersistedSession>& rows);

// Reads the session rows (their display text on failure) from the main
// database and the ids of the live sessions that are not closed and of the
// registered agents from the tables the session core hands out (each held
// for its copy only), then evaluates on the blocking pool.
boost::asio::awaitable<Result<std::vector<ReclaimableWorktree>, std::string>> evaluate_project_worktrees(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    std::string project);

boost::asio::awaitable<Result<std::vector<std::string>, std::string>> list_session_project_paths(
    storage::Database& database);

}  // namespace qz::worktree
