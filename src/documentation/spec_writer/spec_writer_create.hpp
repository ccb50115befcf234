#pragma once
// create_rorarazivo_session: starts a hidden spec-writer helper session. It
// has no stored row, no live session record and no worktree; its name is
// "RoraRazivo", its permission mode plan, and the caller's system prompt goes
// to the agent as its developer instructions. It may run isolated (in a
// private folder below the system temporary folder) and/or response-only (no
// tools, a private empty folder).
//
// The worktree lifecycle lock is held for the whole run. Once started, the
// helper's agent is held under a recovery authority until it is published
// into the live agents; whenever the start or the publication fails, the
// helper's sidecars are released only after its process was proven absent,
// otherwise the failure says they were retained or remain recoverable.
// Answers the session id.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::sessions {
class ResponseOnlyWorkspaces;
class SessionCore;
}  // namespace qz::sessions
namespace qz::documentation {
class SpecWriterSessions;
}

namespace qz::documentation {

struct SpecWriterRequest {
  std::string project_path;
  std::string model;
  std::string system_prompt;
  std::optional<agents::AgentId> agent_id;
  std::optional<std::string> effort;
  std::optional<std::string> requested_session_id;
  bool isolated_workspace = false;
  bool response_only = false;
};

boost::asio::awaitable<Result<std::string, std::string>> create_rorarazivo_session(
    shell::ApplicationHandle app, sessions::SessionCore& core, sessions::ResponseOnlyWorkspaces& workspaces,
    documentation::SpecWriterSessions& helpers, SpecWriterRequest request);

}  // namespace qz::documentation
