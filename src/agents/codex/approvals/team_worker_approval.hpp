#pragma once
// The Team rules for a Codex Team worker's approval requests: a worker never
// widens its permissions, never runs a shell command that needs approval,
// and changes files only when the Team write check accepts every path the
// change touches. A request that cannot be read is refused as malformed,
// never passed on. The verdict is sent to the app-server at once; the user
// never sees these requests.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/approval/team_worker_gate.hpp"
#include "agents/approval/tool_approval_events.hpp"
#include "core/result.hpp"

namespace qz::agents::codex {

struct CodexTeamDecision {
  std::string run_id;
  std::string message;  // recorded, logged, and the denial correction's reason
  bool allowed = false;
  std::vector<std::string> paths;
  std::string classification_reason;
  // "permission_request", "file_change", "persistent_grant",
  // "malformed_file_change", or a shell classification label.
  std::string classification;
  friend bool operator==(const CodexTeamDecision&, const CodexTeamDecision&) = default;
};

// The session's Team binding: nothing when the session is no bound worker,
// else the Team write rules' verdict for the paths (blocking).
using TeamBindingCheck = std::function<std::optional<TeamBindingVerdict>(const std::vector<std::string>& paths)>;

// Nothing when the session is not a bound worker or the tool is not one of
// "PermissionRequest", "Edit", "Bash": the request then goes to the user.
[[nodiscard]] std::optional<CodexTeamDecision> decide_team_worker_approval(const TeamBindingCheck& binding,
                                                                         const ToolApprovalRequest& request);

// The paths an "Edit" approval names ("verifiedPaths", "path", the sources
// and move destinations of "fileChanges"), sorted and unique, or the first
// fault; an empty list for any other tool.
[[nodiscard]] Result<std::vector<std::string>, std::string> extract_file_change_paths(
    const ToolApprovalRequest& request);
// "grantRoot": nothing when absent, null or empty.
[[nodiscard]] Result<std::optional<std::string>, std::string> read_grant_root(const ToolApprovalRequest& request);

// {"toolName","paths","classification","classificationReason","reason"} as
// compact text: the team event's payload.
[[nodiscard]] std::string build_team_approval_payload(std::string_view tool_name, const CodexTeamDecision& decision);

}  // namespace qz::agents::codex
