#pragma once
// The notification intake of an ACP session: the connection's notification
// callback queues each (method, params) without waiting on the session's
// intake queue (acp_notification_intake.hpp), and one drain task at a time
// on the runtime takes them in arrival order, each handled fully before the
// next. A drain starts once the reader has queued all that its read gave
// (rpc::ReadBatch) and takes everything waiting at once; the interface events
// of what it takes are handed on together.
//
// A session/update is translated (acp_update_translation.hpp) and its events
// emitted in order; when the agent's mode change set the session's
// permission mode, the mode is stored in AppState's session modes and
// "session-mode-changed" {sessionId, mode} follows the events. A provider
// mode update is dropped for a session owned by an orchestration step, or
// when that cannot be checked, so an agent can never change the permission
// mode of a managed session. Grok's own child-agent notification gives the
// child-agent events in a Grok session (grok_child_notifications.hpp) and
// nothing elsewhere; any other method is logged at debug ("[acp {session id}]
// non-update notification {method}: {excerpt}") and dropped. Log target
// quillarbor_lib::agents::acp.

#include <boost/asio/any_io_executor.hpp>

#include <string>
#include <string_view>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

// Grok's vendor-extension session notification (sub-agent lifecycle).
inline constexpr std::string_view kGrokSessionNotificationMethod = "_x.ai/session_notification";

// Each intake has a queue of its own, which it sets as the session state's
// `intake` for the session's prompt turns.
[[nodiscard]] AcpNotificationSink make_acp_notification_pump(shell::ApplicationHandle app,
                                                             boost::asio::any_io_executor executor, AgentId agent,
                                                             std::string session_id, AcpSharedState state);

}  // namespace qz::agents::acp
