#pragma once
// Changing the permission mode of a live session (the body of
// set_session_mode): the mode the session should run in is stored and its
// agent told.
//
// A plain change stores the mode first and tells the agent as well as it
// can: a Claude Code or Codex send failure is only logged, an ACP agent's
// failure or silence puts the earlier mode back. A confirmed change
// (requireControlAck) works for Claude Code only and stores the mode only
// after the CLI acknowledged the control request; its pending record and its
// waiter are registered before the request's line is queued and removed
// again on every failure. A plain change's pending record is dropped when
// the agent never answers: once the agent handle it was sent to has left the
// live-agent table, and at the latest after a minute. Log target
// quillarbor_lib::commands::session.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "agents/permission_mode.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

struct PermissionModeTimings {
  // How long an ACP agent may take to switch modes.
  std::chrono::steady_clock::duration acp_switch = std::chrono::seconds(6);
  // How long a confirmed change waits for the CLI's control_response.
  std::chrono::steady_clock::duration acknowledgement = std::chrono::seconds(5);
  // How long a plain change's pending record waits for the CLI's answer, and
  // how often its watcher looks whether the agent is still there.
  std::chrono::steady_clock::duration unanswered_record = std::chrono::seconds(60);
  std::chrono::steady_clock::duration agent_presence_poll = std::chrono::seconds(1);
};

// Success for Claude Code; any other agent: "Correlated permission-mode
// acknowledgement is only supported for Claude Code".
Result<void, std::string> require_claude_for_mode_ack(agents::AgentId agent);

// Failures: the orchestration look-up's text or its refusal ("... cannot be
// reconfigured ..."); "ACP session mode change timed out" or the ACP agent's
// error; for a confirmed change "Cannot confirm mode: process is
// unavailable", "Correlated permission-mode acknowledgement is only
// supported for Claude Code", "Cannot confirm mode: Claude process is
// unavailable", "Failed to send set_permission_mode: {agent error}", the
// CLI's refusal, "set_permission_mode acknowledgement channel closed",
// "set_permission_mode timed out waiting for control_response".
boost::asio::awaitable<Result<void, std::string>> change_session_permission_mode(
    agents::AppState& state, std::string session_id, agents::PermissionMode mode,
    std::optional<bool> require_control_ack, PermissionModeTimings timings = {});

}  // namespace qz::session_flows
