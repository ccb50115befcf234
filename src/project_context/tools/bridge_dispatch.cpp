#include "project_context/tools/bridge_dispatch.hpp"

#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <utility>

#include "core/overload.hpp"
#include "core/sync/join_handle.hpp"
#include "core/white_space.hpp"
#include "project_context/tools/bridge_replies.hpp"
#include "project_context/tools/tool_catalogue.hpp"

namespace qz::project_context {
namespace {

struct RpcRequest {
  const json::Value* jsonrpc = nullptr;
  json::Value id = nullptr;
  std::string method;
  const json::Value* params = nullptr;
};

const json::Value* present(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found == nullptr || found->is_null() ? nullptr : found;
}

std::optional<RpcRequest> read_rpc_request(const json::Value& message) {
  if (!message.is_object()) return std::nullopt;
  const json::Value* method = message.find("method");
  if (method == nullptr || !method->is_string()) return std::nullopt;
  // A version marker, when given, must be a string to be read at all.
  if (const json::Value* version = present(message, "jsonrpc"); version != nullptr && !version->is_string()) {
    return std::nullopt;
  }
  RpcRequest request{.jsonrpc = present(message, "jsonrpc"), .method = *method->as_string(),
                     .params = present(message, "params")};
  if (const json::Value* id = present(message, "id")) request.id = *id;
  return request;
}

// The tool name, or the refusal of the call.
std::variant<std::monostate, RpcError> check_tool_call(const json::Value* params, const ToolCallHandler& handler) {
  if (params == nullptr) return RpcError{-32602, "missing params"};
  const json::Value* name = params->find("name");
  if (name == nullptr || !name->is_string() || !is_project_context_tool(*name->as_string())) {
    return RpcError{-32602, "unknown tool"};
  }
  if (!handler) return RpcError{-32603, "project context tools are not available"};
  return std::monostate{};
}

// The handler's call with the handler kept in the frame: a handler that is
// itself a coroutine lambda keeps its captures for as long as the call runs,
// also once the request that started it has been answered.
boost::asio::awaitable<DispatchOutcome> run_tool_call(ToolCallHandler handler, BridgeGrant grant,
                                                      json::Value params) {
  auto outcome = co_await handler(std::move(grant), std::move(params));
  co_return outcome;
}

// The tool call as a task of its own, so that the deadline can leave it at
// the point where it waits; a late outcome is never looked at.
boost::asio::awaitable<DispatchOutcome> call_tool(BridgeGrant grant, json::Value params, ToolCallHandler handler,
                                                  std::chrono::nanoseconds deadline) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto call = run_tool_call(std::move(handler), std::move(grant), std::move(params));
  auto task = rt::spawn(executor, std::move(call));
  auto finished = co_await task.join_with_deadline(deadline, sync::OnDeadline::kAbort);
  if (!finished) co_return RpcError{-32603, "request deadline elapsed"};
  if (!*finished) co_return RpcError{-32603, "internal error"};
  co_return std::move(**finished);
}

boost::asio::awaitable<DispatchOutcome> dispatch(const RpcRequest& request, const BridgeGrant& grant,
                                                 const ToolCallHandler& handler, std::chrono::nanoseconds deadline) {
  if (request.jsonrpc != nullptr && *request.jsonrpc->as_string() != "2.0") {
    co_return RpcError{-32600, "unsupported jsonrpc version"};
  }
  const std::string& method = request.method;
  if (method == "initialize") co_return std::string(bridge_initialize_result_json());
  if (method == "ping") co_return std::string("{}");
  if (method == "tools/list") co_return std::string(context_tools_catalogue_json());
  if (method == "notifications/initialized" || method == "notifications/cancelled") co_return NoReply{};
  if (method != "tools/call") co_return RpcError{-32601, fmt::format("unknown method '{}'", method)};
  auto refused = check_tool_call(request.params, handler);
  if (auto* error = std::get_if<RpcError>(&refused)) co_return std::move(*error);
  BridgeGrant copy = grant;
  json::Value params = *request.params;
  auto outcome = co_await call_tool(std::move(copy), std::move(params), handler, deadline);
  co_return outcome;
}

BridgeAnswer refusal(unsigned status, const json::Value& id, int code, std::string_view message) {
  return {.status = status, .message = rpc_error_message(id, code, message)};
}

}  // namespace

bool is_project_context_tool(std::string_view name) {
  constexpr std::string_view kQualified = "mcp__quillarbor_project_context__";
  name = trim_white_space(name);
  if (name.starts_with(kQualified)) name.remove_prefix(kQualified.size());
  return name == kQueryToolName || name == kReportToolName;
}

boost::asio::awaitable<BridgeAnswer> answer_bridge_request(ToolCapabilities& capabilities, std::string capability,
                                                          std::string body, ToolCallHandler call_tool,
                                                          std::chrono::nanoseconds deadline) {
  if (body.size() > kBridgeBodyLimit) co_return refusal(413, nullptr, -32002, "request body too large");
  auto grant = capabilities.lookup(capability);
  if (!grant) co_return refusal(401, nullptr, -32001, "unauthorized");
  const auto parsed = json::parse(body, {.duplicate_keys = json::DuplicateKeys::kReject});
  std::optional<RpcRequest> request = parsed ? read_rpc_request(*parsed) : std::nullopt;
  if (!request) {
    co_return BridgeAnswer{
        .status = 200, .message = rpc_error_message(nullptr, -32700, "invalid JSON"), .authorised = true};
  }
  const bool notification = request->id.is_null();
  DispatchOutcome outcome = NoReply{};
  {
    const CallPermit permit(grant->permits);
    if (!permit.taken()) {
      if (notification) co_return BridgeAnswer{.status = 204, .authorised = true};
      co_return BridgeAnswer{.status = 429,
                             .message = rpc_error_message(request->id, -32003, "too many concurrent calls"),
                             .authorised = true};
    }
    outcome = co_await dispatch(*request, grant->grant, call_tool, deadline);
  }
  if (notification) co_return BridgeAnswer{.status = 204, .authorised = true};
  co_return std::visit(Overload{[&](const std::string& result) {
                                  return BridgeAnswer{200, rpc_result_message(request->id, result), true};
                                },
                                [&](const RpcError& error) {
                                  return BridgeAnswer{200, rpc_error_message(request->id, error.code, error.message),
                                                      true};
                                },
                                [](const NoReply&) { return BridgeAnswer{204, std::nullopt, true}; }},
                       outcome);
}

}  // namespace qz::project_context
