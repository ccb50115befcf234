/*
 * Answers the requests an agent sends to the client. The callback only starts a detached task per
 * request; that task picks the permission path or the refusal path by method name. Both paths find
 * their target through shared slots that can be filled after the callback was made, and an empty
 * or expired slot is an expected case. Each target is promoted to a strong reference before use,
 * so it stays alive while it is used.
 */
#include "agents/acp/acp_agent_requests.hpp"

#include "agents/acp/acp_permission_rules.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::agents::acp {

AcpBridgeSlot make_acp_bridge_slot() { return std::make_shared<sync::AsyncGuarded<std::weak_ptr<AcpPermissionHandler>>>(); }

AcpResponderSlot make_acp_responder_slot() { return std::make_shared<sync::AsyncGuarded<std::weak_ptr<AcpConnection>>>(); }

AcpAgentRequestHandler make_acp_agent_request_handler(boost::asio::any_io_executor executor, std::string label,
                                                      AcpBridgeSlot bridge_slot, AcpResponderSlot responder_slot) {
  return [executor = std::move(executor), label = std::move(label), bridge_slot = std::move(bridge_slot),
          responder_slot = std::move(responder_slot)](rpc::RpcRequestId id, std::string method, json::Value params) {
    // The closure serves many requests, so label and slots are copied for each one while the
    // request's own values are moved. The task takes them all by value and therefore does not
    // depend on the callback still existing.
    rt::spawn_detached_later(executor, handle_acp_agent_request(std::move(id), std::move(method), std::move(params), label,
                                                                bridge_slot, responder_slot));
  };
}

boost::asio::awaitable<void> handle_acp_agent_request(rpc::RpcRequestId id, std::string method, json::Value params,
                                                      std::string label, AcpBridgeSlot bridge_slot,
                                                      AcpResponderSlot responder_slot) {
  if (method == kRequestPermissionMethod) {
    // Carries the result out of the block, so that the bridge slot is unlocked before the fallback
    // waits for the responder slot.
    bool handled = false;
    {
      auto bridge_guard = co_await bridge_slot->lock();
      std::shared_ptr<AcpPermissionHandler> bridge = bridge_guard->lock();
      if (bridge) {
        // The slot stays locked until the handler is done: permission
        // requests of one connection are handled one at a time.
        co_await bridge->handle_permission_request(std::move(id), std::move(params));
        handled = true;
      }
    }
    if (handled) co_return;
    QZ_LOG_WARN(kAcpTarget, "[acp {}] permission request before bridge ready — answering cancelled", label);
    std::shared_ptr<AcpConnection> connection;
    {
      auto responder = co_await responder_slot->lock();
      connection = responder->lock();
    }
    // The agent still gets an answer to its request here, so it is not left waiting for a decision
    // that nobody was asked to make.
    if (connection) (void)connection->respond(id, permission_outcome(std::nullopt));
    co_return;
  }
  std::shared_ptr<AcpConnection> connection;
  {
    auto responder = co_await responder_slot->lock();
    // Only the promotion needs the slot's lock; the strong reference lets the answer be sent after
    // it is released.
    connection = responder->lock();
  }
  if (!connection) {
    QZ_LOG_WARN(kAcpTarget, "[acp {}] server request {} before client ready — dropped", label, method);
    co_return;
  }
  rpc::RpcError error{rpc::kMethodNotFound,
                      method + " is not supported by this client (see initialize clientCapabilities)", std::nullopt};
  (void)connection->respond_error(id, std::move(error));
}

}  // namespace qz::agents::acp
