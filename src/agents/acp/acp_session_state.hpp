#pragma once
// AcpSessionState: the one mutable record of a running ACP session (OpenCode
// or the Grok CLI), shared by the session object, the start, the prompt
// turn, the permission bridge, the mode changes and the session/update
// mapping.
//
// Guarded by one short blocking lock: every user holds it only to copy or
// update fields, never across a request to the agent, a wait for the user or
// a timer, and never while emitting events. Where two locks are held
// together, the bridge's delivered-decisions ledger comes first.
// The mode-change lock is an asynchronous lock of its own, guarding no data,
// that keeps two mode changes of one session from overlapping.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agents/acp/acp_child_agents.hpp"
#include "agents/acp/acp_notification_intake.hpp"
#include "agents/acp/acp_turn_state.hpp"
#include "agents/permission_mode.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "core/json/value.hpp"
#include "core/sync/async_mutex.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents::acp {

// One permission request of the agent waiting for the user.
struct PendingAcpPermission {
  rpc::RpcRequestId request_id;
  // The request's `options` as received.
  std::vector<json::Value> options;
  std::chrono::steady_clock::time_point registered_at;
};

// An internal MCP server offered to the agent (name and URL).
struct AcpMcpServer {
  std::string name;
  std::string url;
  friend bool operator==(const AcpMcpServer&, const AcpMcpServer&) = default;
};

struct AcpSessionState {
  // The context-window size of the session's model, set at the start.
  std::optional<std::uint64_t> known_context_window;
  // The agent's session id from session/new or session/load; empty before.
  std::string acp_session_id;
  // The commands the agent announced (replaced by the session/update mapping).
  std::vector<json::Value> available_commands;
  std::deque<std::string> queued_prompts;
  // The agent's mode when the session opened: where leaving plan returns to.
  std::optional<std::string> current_mode_id;
  std::optional<std::string> current_model;
  std::optional<std::string> reasoning_effort;
  // The internal (project-context) MCP server the session was opened with.
  std::optional<AcpMcpServer> project_context_mcp;
  // `agentCapabilities` of the initialize answer; null before.
  json::Value agent_capabilities;
  // Grok: the normalized model list; OpenCode: an empty array; null before.
  json::Value models;
  std::optional<json::Value> modes;
  // The modes were built from the "mode" configuration option, so mode
  // changes go through session/set_config_option.
  bool modes_from_config_option = false;
  // Permission requests put before the user, by approval id. Whoever removes
  // an entry (the user's answer, the timer, a cancel) is the one that answers.
  std::map<std::string, PendingAcpPermission> pending_approvals;
  bool turn_in_flight = false;
  // The session is an isolated read-only helper.
  bool read_only_helper = false;
  // The session's permission mode: the mode most recently applied to it
  // (none until the first apply).
  std::optional<PermissionMode> permission_mode;
  // session/update notifications of a kind the mapping does not know; stays
  // at its largest value.
  std::uint32_t unknown_update_count = 0;
  std::shared_ptr<sync::AsyncMutex> mode_change_lock = std::make_shared<sync::AsyncMutex>();
  // The turn accumulator, under its own lock (see acp_turn_state.hpp).
  AcpSharedTurn turn = std::make_shared<sync::Guarded<AcpTurnState>>();
  // The child agents launched in the session, under their own lock (see
  // acp_child_agents.hpp).
  AcpSharedChildAgents child_agents = std::make_shared<sync::Guarded<AcpChildAgents>>();
  // The queue of the session's notification intake (its own lock), set by
  // the intake when it is made; none without one. A turn's watcher lets it
  // catch up before it closes the turn.
  AcpSharedIntake intake;
};

using AcpSharedState = std::shared_ptr<sync::Guarded<AcpSessionState>>;

[[nodiscard]] AcpSharedState make_acp_session_state(bool read_only_helper = false);

// A random version-4 UUID, lower-case and hyphenated: names a permission
// request towards the interface and keys the pending approvals.
[[nodiscard]] std::string new_approval_id();

}  // namespace qz::agents::acp
