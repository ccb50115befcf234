#pragma once
// Applying the application's permission mode to an ACP session. Only plan
// has an agent-side meaning: entering plan switches the agent to its
// plan-equivalent mode (found by find_plan_mode_id), leaving plan switches it
// back to the mode the session opened with, and every other change is only
// recorded as the session's permission mode.
//
// At most one request, "session/set_config_option" {sessionId, configId:
// "mode", value} when the modes were built from the configuration option,
// else "session/set_mode" {sessionId, modeId}, bounded by `limit` (5 s).
// Mode changes of one session are serialised by its mode-change lock; the
// state lock is never held across the request.
//
// Failures: plan without a plan-equivalent mode is Unsupported "plan-
// equivalent session mode (agent advertised none)" (state unchanged); a
// failed request is SendFailed "session mode change to {target}: {error}"
// (the recorded mode stays as it was when entering plan, and is the default
// mode when leaving plan).

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_error.hpp"
#include "agents/agent_id.hpp"
#include "agents/permission_mode.hpp"

namespace qz::agents::acp {

inline constexpr std::chrono::seconds kAcpModeChangeLimit{5};

boost::asio::awaitable<Result<void, AgentError>> apply_acp_permission_mode(
    std::shared_ptr<AcpConnection> connection, AcpSharedState state, PermissionMode mode, AgentId agent,
    std::chrono::nanoseconds limit = kAcpModeChangeLimit);

}  // namespace qz::agents::acp
