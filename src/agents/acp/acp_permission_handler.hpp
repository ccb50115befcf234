#pragma once
// The seam between an ACP connection's agent-request dispatch and the
// session's permission bridge: the bridge implements this interface, the
// dispatch and the session's cancel and teardown call it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/agent_error.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "core/result.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

class AcpPermissionHandler {
 public:
  virtual ~AcpPermissionHandler() = default;

  // One `session/request_permission` of the agent. Runs on the request's own
  // task while the dispatch holds the bridge-slot lock (so the permission
  // requests of one connection are handled one at a time); returns once the
  // request is answered or put before the user, never waiting for the user.
  virtual boost::asio::awaitable<void> handle_permission_request(rpc::RpcRequestId id, json::Value params) = 0;

  // Answers every request still waiting for the user with the cancelled
  // outcome and dismisses its approval prompt; the pending map is left empty.
  virtual void cancel_pending_permissions() = 0;

  // The user's answer to the approval `approval_id` (the session's
  // respond_to_approval): under the delivered-decisions ledger lock, then the
  // state lock. True when the answer went to the agent now, or an equal
  // decision had been delivered before (nothing sent again); false when no
  // such request is pending or recorded; ProtocolError "approval {id} was
  // already delivered with a different decision"; SendFailed "OpenCode
  // approval {id} was not accepted by the provider channel: {error}" when the
  // answer could not be queued (the request stays pending, the ledger
  // unchanged).
  virtual boost::asio::awaitable<Result<bool, AgentError>> deliver_approval_decision(std::string approval_id,
                                                                                     bool approved) = 0;
};

}  // namespace qz::agents::acp
