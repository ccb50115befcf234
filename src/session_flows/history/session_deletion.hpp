#pragma once
// Deleting stored sessions that no longer run: their rows and everything
// that hangs on them (messages, changelog, digests, settings, terminal
// records, API logs, handover lineage). The bulk form also removes the
// worktrees and merged branches the deleted sessions leave behind and
// nothing else uses (deleted_session_artifacts.hpp).
//
// Both refuse orchestration-owned sessions ("An orchestration-owned session
// cannot be deleted") before anything else, then work under the worktree
// lifecycle lock and refuse sessions and repositories a supervised merge
// integration owns. Database work and clean-up run on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

struct DeleteSessionsOutcome {
  std::uint64_t deleted = 0;
  // Requested entries skipped because their session is live (an id given
  // twice counts twice).
  std::uint64_t skipped_open = 0;
  std::uint64_t worktrees_removed = 0;
  // Removal failures, shared worktrees and plans a live session still owns.
  std::uint64_t worktrees_kept = 0;
  std::uint64_t branches_deleted = 0;
  std::vector<std::string> branches_kept_unmerged;
};

// Live ids are rows neither 'closed' nor 'errored' plus every session of the
// live registry; those are skipped, the others deleted in one transaction
// (all or nothing), then their leftovers cleaned up. A failure before the
// deletion changes nothing; after it the rows stay deleted.
boost::asio::awaitable<Result<DeleteSessionsOutcome, std::string>> delete_persisted_sessions(
    agents::AppState& state, std::vector<std::string> session_ids);

// Deletes one session's rows, refusing a row that is neither 'closed' nor
// 'errored' ("Cannot delete live session {id}; close it first"); its
// worktree and branch stay. An unknown id succeeds.
boost::asio::awaitable<Result<void, std::string>> delete_persisted_session(agents::AppState& state,
                                                                           std::string session_id);

// The ids of rows whose status is neither "closed" nor "errored".
[[nodiscard]] std::unordered_set<std::string> collect_live_session_ids(
    const std::vector<storage::PersistedSession>& rows);

}  // namespace qz::session_flows

template <>
struct qz::json::RecordTraits<qz::session_flows::DeleteSessionsOutcome> {
  using R = session_flows::DeleteSessionsOutcome;
  static constexpr std::string_view name = "DeleteSessionsOutcome";
  static constexpr auto fields = std::make_tuple(
      field("deleted", &R::deleted), field("skippedOpen", &R::skipped_open),
      field("worktreesRemoved", &R::worktrees_removed), field("worktreesKept", &R::worktrees_kept),
      field("branchesDeleted", &R::branches_deleted), field("branchesKeptUnmerged", &R::branches_kept_unmerged));
};
