#pragma once
// A Team lead leaving its Team run: its agent stopped, its pre-Team
// workspace written back to its row and its live record, its pre-Team
// Codex thread started again when it ran before, and the worktree the Team
// preparation created for it removed once nothing owns it.
//
// The worktree lifecycle lock is one lock file opened exclusively; a second
// acquisition from this process would wait for ever. Everything here that
// removes a worktree therefore runs under the caller's held guard, which it
// is handed, and never takes the lock itself.
//
// Registry locks are taken one at a time, only to copy, take out or replace
// one entry, never across a teardown, a restart, a database call or a
// blocking task. Log target quillarbor_lib::commands::session, tag "[team]".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/session_record.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "sessions/team_lead_snapshot.hpp"
#include "team/members/team_session_core.hpp"

namespace qz::worktree {
class WorktreeLifecycleGuard;
}

namespace qz::team {

// Succeeds without a marker; with one only when the lead works in a
// worktree that names the same place. Else "Rollback refused a
// Team-created worktree marker that does not match the lead's current
// checkout.". Blocking (path resolution).
Result<void, std::string> check_team_worktree_marker(const agents::LiveSessionRecord& lead,
                                                     const std::optional<std::string>& marker);

// Removes a Team-created worktree while the caller holds the worktree
// lifecycle lock (`held`): refused while a live record or a stored row (of
// any status) names it ("The Team-created worktree still has a session
// owner after lead restoration."), "Could not verify Team worktree
// ownership: {error}", "Team worktree cleanup task failed: {failure}",
// "Could not verify Team worktree absence: {error}", or "The Team-created
// worktree could not be reclaimed safely ({outcome})." when the guarded
// removal kept it. A removal that found nothing to remove succeeds only when
// the path is really gone.
boost::asio::awaitable<Result<void, std::string>> reclaim_team_created_worktree(
    TeamSessionCore core, const worktree::WorktreeLifecycleGuard& held, std::string project_path,
    std::string worktree_path);

// The lead restore at the end of a Team run. Takes the lead's lifecycle
// claim and the worktree lifecycle lock for the whole call (released lock
// first). Checks the lead, the snapshot and the marker before it changes
// anything, then stops the agent, writes the snapshot to the row and the
// live record (status idle), restarts the pre-Team thread when the lead was
// connected (not exactly, without a contract) and reclaims the marker. A
// lead that already stands in the snapshot's workspace (an earlier restore
// wrote it and failed later) skips the marker check, so a failed restore,
// or a failed step after it, is retried by calling again.
// Refusals: the claim's or the lock's text, "Team lead session not found
// during rollback.", "Only a Codex Team lead can be restored.", "A closed
// Team lead cannot be restored.", the snapshot check's and the marker
// check's texts, "The durable Codex thread id disappeared before Team
// rollback."; failures after the stop: "Could not restore the pre-Team
// workspace: {error}", "Team lead disappeared during rollback.", "The
// pre-Team Codex thread could not be restarted: {error}", the reclaim's
// text, "Team lead disappeared after rollback.". A lead the live registry
// does not hold (its run was killed and nothing opened it since) is restored
// on its row only and stays unloaded; "Team lead session not found during
// rollback." then means it has no row either.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> restore_team_lead_session(
    shell::ApplicationHandle app, TeamSessionCore core, std::string lead_session_id,
    sessions::TeamLeadWorkspaceSnapshot snapshot, std::optional<std::string> team_worktree_marker);

// What a failed lead preparation hands its undo: the lead's record as it was
// before (`pre_team`), its durable thread and the worktree it created.
struct TeamLeadPreparationUndo {
  std::string lead_session_id;
  agents::LiveSessionRecord pre_team;
  std::string codex_thread_id;
  std::optional<std::string> team_worktree;
};

// The undo of a failed lead preparation, run under the preparation's claim
// and its held worktree lifecycle lock (`held`). Never fails: `message`
// alone when every undo step succeeded, else "{message} Rollback
// incomplete: " and the failures ("lead restore failed: {e}", "Team
// worktree cleanup failed: {e}") joined with "; ". The worktree is tried
// only after the lead was restored.
boost::asio::awaitable<std::string> rollback_team_lead_preparation(shell::ApplicationHandle app, TeamSessionCore core,
                                                                   const worktree::WorktreeLifecycleGuard& held,
                                                                   std::string message, TeamLeadPreparationUndo undo);

}  // namespace qz::team
