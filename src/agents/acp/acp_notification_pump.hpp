#pragma once
// The notification channel of an ACP session: the connection's notification
// callback queues each (method, params) without waiting, and one drain task
// at a time on the runtime takes them in arrival order. Until the session
// update mapping exists, the drain only logs each notification at debug
// ("[acp {session id}] notification {method}") and counts the session/update
// notifications it does not map in the state's `unknown_update_count`.
// Log target quillarbor_lib::agents::acp.

#include <boost/asio/any_io_executor.hpp>

#include <string>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_session_state.hpp"

namespace qz::agents::acp {

[[nodiscard]] AcpNotificationSink make_acp_notification_pump(boost::asio::any_io_executor executor,
                                                             std::string session_id, AcpSharedState state);

}  // namespace qz::agents::acp
