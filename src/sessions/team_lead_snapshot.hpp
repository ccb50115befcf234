#pragma once
// Capturing a Team lead's workspace before its Team run, and the check made
// before that workspace is restored or a Team start is rolled back.

#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "core/result.hpp"
#include "sessions/team_lead_workspace_snapshot.hpp"

namespace qz::sessions {

// The record's workspace as the snapshot keeps it; `was_connected` exactly
// when its status is connected.
[[nodiscard]] TeamLeadWorkspaceSnapshot capture_team_lead_snapshot(const agents::LiveSessionRecord& record);

// A worktree snapshot needs its checkout and an effective workspace inside
// it, and its checkout may not be the folder about to be removed; a shared
// one carries no worktree identity and works in the project itself.
Result<void, std::string> validate_pre_team_workspace_snapshot(const std::string& project_path,
                                                               const TeamLeadWorkspaceSnapshot& snapshot,
                                                               const std::optional<std::string>& path_to_remove);

}  // namespace qz::sessions
