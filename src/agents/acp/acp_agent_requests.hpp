#pragma once
// The `on_request` callback of an ACP connection: every request the agent
// sends to the client gets a task of its own on the runtime, so a permission
// request that waits never holds up the connection's reader.
//
// `session/request_permission` (exact bytes) goes to the permission handler
// in the bridge slot, under the slot's lock (one permission request of a
// connection at a time); before the bridge is stored it is answered with the
// cancelled outcome and a warning "[acp {label}] permission request before
// bridge ready — answering cancelled". Every other method is answered with
// error -32601 "{method} is not supported by this client (see initialize
// clientCapabilities)"; before the connection is in its slot such a request is
// dropped with "[acp {label}] server request {method} before client ready —
// dropped". Failures to send an answer are ignored.
//
// The slots hold weak references: the connection's client holds this
// callback, and the session (not the callback) owns the connection and the
// bridge. Log target quillarbor_lib::agents::acp.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

#include "agents/acp/acp_connection.hpp"
#include "agents/acp/acp_permission_handler.hpp"
#include "core/sync/async_guarded.hpp"

namespace qz::agents::acp {

inline constexpr std::string_view kAcpTarget = "quillarbor_lib::agents::acp";
inline constexpr std::string_view kRequestPermissionMethod = "session/request_permission";

using AcpBridgeSlot = std::shared_ptr<sync::AsyncGuarded<std::weak_ptr<AcpPermissionHandler>>>;
using AcpResponderSlot = std::shared_ptr<sync::AsyncGuarded<std::weak_ptr<AcpConnection>>>;

[[nodiscard]] AcpBridgeSlot make_acp_bridge_slot();
[[nodiscard]] AcpResponderSlot make_acp_responder_slot();

[[nodiscard]] AcpAgentRequestHandler make_acp_agent_request_handler(boost::asio::any_io_executor executor,
                                                                    std::string label, AcpBridgeSlot bridge_slot,
                                                                    AcpResponderSlot responder_slot);

// The task body behind the callback (exposed for tests).
boost::asio::awaitable<void> handle_acp_agent_request(rpc::RpcRequestId id, std::string method, json::Value params,
                                                      std::string label, AcpBridgeSlot bridge_slot,
                                                      AcpResponderSlot responder_slot);

}  // namespace qz::agents::acp
