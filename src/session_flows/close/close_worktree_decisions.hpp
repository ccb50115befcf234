#pragma once
// What a session's close decides about its isolated worktree. Keeping is the
// rule: a plain close never removes a worktree; a strict close (the caller
// asked for the worktree to be removed) removes it only after proving that no
// other open session owns it and that the checkout is safe to remove.
//
// Every decision runs while the close holds the worktree lifecycle lock. The
// lock lives in the close's slot; a blocking task (proof, preflight, sweep)
// takes it out and hands it back with its result, so no worktree creation or
// removal elsewhere can interleave. A slot that is empty when a decision
// needs the lock fails with "Worktree lifecycle guard was not acquired".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "sessions/session_records.hpp"
#include "storage/records/session_rows.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

using WorktreeGuardSlot = std::optional<worktree::WorktreeLifecycleGuard>;

// Whether an earlier strict close of the session already finished: the live
// record and the stored row both show the closed isolated session with the
// same project, agent kind, worktree and branch, no agent is registered, the
// worktree path is gone and git no longer lists it.
[[nodiscard]] bool prior_strict_close_proven(const agents::LiveSessionRecord& record,
                                             const std::optional<storage::PersistedSession>& row,
                                             bool agent_registered, bool worktree_exists,
                                             bool worktree_registered);

// The strict close's checks before anything is stopped. Nothing: go on (the
// lock is back in the slot). A report: the close ends with it. A failure: the
// close is rejected with it.
boost::asio::awaitable<Result<std::optional<sessions::SessionCloseReport>, std::string>> run_strict_close_prechecks(
    agents::AppState& state, const std::string& session_id, const std::optional<agents::LiveSessionRecord>& record,
    WorktreeGuardSlot& guard_slot);

// The decision after the durable close, for a record with a project and a
// worktree path: "shared" while another open session owns the worktree,
// else the sweep's outcome (strict) or "skipped" (plain), written into the
// report. A failure rejects the close.
boost::asio::awaitable<Result<void, std::string>> decide_worktree_after_close(
    agents::AppState& state, const std::string& session_id, const std::string& project_path,
    const std::string& worktree_path, bool strict, WorktreeGuardSlot& guard_slot,
    sessions::SessionCloseReport& report);

// A strict close's last word: "The source worktree was not removed
// ({outcome}); the branch was kept." when the report has no error yet and the
// worktree was not removed.
void apply_strict_close_final_check(sessions::SessionCloseReport& report);

}  // namespace qz::session_flows
