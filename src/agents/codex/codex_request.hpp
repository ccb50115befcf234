#pragma once
// The Codex session's generic request: what the Codex commands (account,
// login, configuration, MCP) send through the agent-session interface.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/agent_error.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::codex {

// Whether an error answer means "this CLI does not know the method": -32601,
// or -32600 whose message begins "Invalid request: unknown variant" (what the
// real app-server answers for a method it does not know).
[[nodiscard]] bool is_unknown_method_error(const RpcRequestError& error);

// Runs the request. An unknown method (above) becomes Unsupported for Codex
// with "codex method `{method}` not supported by this CLI version"; any other
// failure is SendFailed with the client error's text.
boost::asio::awaitable<Result<json::Value, AgentError>> codex_request_or_unsupported(
    std::shared_ptr<rpc::RpcClient> client, std::string method, json::Value params);

}  // namespace qz::agents::codex
