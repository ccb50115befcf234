#pragma once
// The workspace a Team lead had before its Team run started, and the check
// made before that workspace is restored or a Team start is rolled back.

#include <optional>
#include <string>

#include "agents/session_tables/live_sessions.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::sessions {

struct TeamLeadWorkspaceSnapshot {
  std::string isolation;
  std::optional<std::string> worktree_path = {};
  std::optional<std::string> workspace_path = {};  // the effective workspace
  std::optional<std::string> branch = {};
  std::optional<std::string> base_tree_sha = {};
  bool was_connected = false;
  friend bool operator==(const TeamLeadWorkspaceSnapshot&, const TeamLeadWorkspaceSnapshot&) = default;
};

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

template <>
struct qz::json::RecordTraits<qz::sessions::TeamLeadWorkspaceSnapshot> {
  using R = sessions::TeamLeadWorkspaceSnapshot;
  static constexpr std::string_view name = "TeamLeadWorkspaceSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("isolation", &R::isolation), field("worktreePath", &R::worktree_path),
      field("workspacePath", &R::workspace_path), field("branch", &R::branch), field("baseTreeSha", &R::base_tree_sha),
      field("wasConnected", &R::was_connected));
};
