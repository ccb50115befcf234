#pragma once
// Turning a connected or idle Codex session into the lead of a Team run: its
// agent stopped, the workspace it had recorded as the pre-Team snapshot, the
// lead moved into a Team worktree of its own when that can be done safely
// (else the run stays "scans-only" in the opened checkout), the new
// workspace made durable, and its agent started again exactly on its
// durable Codex thread with the standing contract.
//
// Holds the lead's lifecycle claim and the worktree lifecycle lock for the
// whole call, its undo included (released lock first). Git and database
// steps run on the blocking pool; registry locks are held only to copy, take
// out or replace one entry.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "sessions/team_lead_snapshot.hpp"
#include "team/members/team_session_core.hpp"

namespace qz::team {

struct PreparedTeamLead {
  agents::SessionRecord lead;  // as the live registry holds it after the restart
  sessions::TeamLeadWorkspaceSnapshot pre_team;
  std::optional<std::string> fallback_reason;  // why the run is scans-only
  std::optional<std::string> origin_branch;    // the main worktree's branch at the start
  bool scans_only = false;
  bool team_created_worktree = false;  // the lead's worktree_path is this call's worktree
};

// "The opened checkout has uncommitted work ({first five paths, ", "}); Team
// runs scans-only there so no changes are left behind."
[[nodiscard]] std::string uncommitted_checkout_reason(const std::vector<std::string>& paths);
// "An isolated Team worktree could not be prepared: {message — detail} The
// run is scans-only.", the detail trimmed and left out when blank.
[[nodiscard]] std::string team_worktree_failure_reason(std::string_view message, std::string_view detail);

// Refusals before anything changes: the claim's, the lock's or the
// repository guard's text, "Team lead session not found.", "Only a Codex
// session can become a Team lead.", "The Team lead must be connected and
// idle before startup.", the thread read's database text, "The Codex thread
// id is not durable yet. Wait for the session to finish connecting and
// retry.", "The connected Team lead has no live process handle.". A failure
// after the agent was stopped is undone by rollback_team_lead_preparation
// and answers its text: "Team origin-branch task failed: {failure}", "Team
// workspace inspection task failed: {failure}", "Team worktree task failed:
// {failure}", "The Team checkout could not preserve the opened project
// path: {e}. Initial cleanup failed: {r}", "Could not durably bind the Team
// worktree to its lead: {error}", "Could not durably save the Team worktree
// baseline: {error}", "Team startup could not restart the lead with its
// standing contract: {error}", "Team lead disappeared after restart.", each
// possibly followed by " Rollback incomplete: ...".
boost::asio::awaitable<Result<PreparedTeamLead, std::string>> prepare_team_lead(shell::ApplicationHandle app,
                                                                                TeamSessionCore core,
                                                                                std::string lead_session_id,
                                                                                std::string team_branch,
                                                                                std::string standing_contract);

}  // namespace qz::team
