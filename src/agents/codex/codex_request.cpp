/*
 * Sends one request through the shared client and sorts its failures, so that callers can tell a
 * method the CLI lacks from a request that failed.
 */
#include "agents/codex/codex_request.hpp"

#include <fmt/format.h>

namespace qz::agents::codex {

bool is_unknown_method_error(const RpcRequestError& error) {
  const auto* rpc = std::get_if<rpc_request_error::Rpc>(&error);
  if (rpc == nullptr) return false;
  if (rpc->code == rpc::kMethodNotFound) return true;
  // This code also covers other malformed requests, so the message must match from its first
  // character.
  return rpc->code == rpc::kInvalidRequest && rpc->message.starts_with("Invalid request: unknown variant");
}

boost::asio::awaitable<Result<json::Value, AgentError>> codex_request_or_unsupported(
    std::shared_ptr<rpc::RpcClient> client, std::string method, json::Value params) {
  // The method is copied, not moved, because the error text below needs it.
  auto reply = co_await client->request(method, std::move(params));
  if (reply.has_value()) co_return std::move(*reply);
  if (is_unknown_method_error(reply.error())) {
    co_return fail(
        AgentError::unsupported(AgentId::kCodex, fmt::format("codex method `{}` not supported by this CLI version", method)));
  }
  co_return fail(AgentError::send_failed(rpc::display_text(reply.error())));
}

}  // namespace qz::agents::codex
