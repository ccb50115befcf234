#include "project_context/tools/bridge_dispatch.hpp"

#include <fmt/format.h>

#include "core/overload.hpp"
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
  RpcRequest request{.jsonrpc = present(message, "jsonrpc"), .method = *method->as_string(),
                     .params = present(message, "params")};
  if (const json::Value* id = present(message, "id")) request.id = *id;
  return request;
}

DispatchOutcome call_tool(const BridgeGrant& grant, const json::Value* params, const ToolCallHandler& handler) {
  if (params == nullptr) return RpcError{-32602, "missing params"};
  const json::Value* name = params->find("name");
  if (name == nullptr || !name->is_string() || !is_project_context_tool(*name->as_string())) {
    return RpcError{-32602, "unknown tool"};
  }
  if (!handler) return RpcError{-32603, "project context tools are not available"};
  return handler(grant, *params);
}

DispatchOutcome dispatch(const RpcRequest& request, const BridgeGrant& grant, const ToolCallHandler& handler) {
  if (request.jsonrpc != nullptr &&
      (!request.jsonrpc->is_string() || *request.jsonrpc->as_string() != "2.0")) {
    return RpcError{-32600, "unsupported jsonrpc version"};
  }
  const std::string& method = request.method;
  if (method == "initialize") return std::string(bridge_initialize_result_json());
  if (method == "ping") return std::string("{}");
  if (method == "tools/list") return std::string(context_tools_catalogue_json());
  if (method == "tools/call") return call_tool(grant, request.params, handler);
  if (method == "notifications/initialized" || method == "notifications/cancelled") return NoReply{};
  return RpcError{-32601, fmt::format("unknown method '{}'", method)};
}

BridgeAnswer refusal(unsigned status, const json::Value& id, int code, std::string_view message) {
  return {.status = status, .message = rpc_error_message(id, code, message)};
}

}  // namespace

bool is_project_context_tool(std::string_view name) {
  constexpr std::string_view kQualified = "mcp__quillarbor_project_context__";
  if (name.starts_with(kQualified)) name.remove_prefix(kQualified.size());
  return name == kQueryToolName || name == kReportToolName;
}

BridgeAnswer answer_bridge_request(ToolCapabilities& capabilities, std::string_view capability, std::string_view body,
                                   const ToolCallHandler& call_tool) {
  if (body.size() > kBridgeBodyLimit) return refusal(413, nullptr, -32002, "request body too large");
  auto grant = capabilities.lookup(capability);
  if (!grant) return refusal(401, nullptr, -32001, "unauthorized");
  const auto parsed = json::parse(body, {.duplicate_keys = json::DuplicateKeys::kReject});
  std::optional<RpcRequest> request = parsed ? read_rpc_request(*parsed) : std::nullopt;
  if (!request) return {.status = 200, .message = rpc_error_message(nullptr, -32700, "invalid JSON"), .authorised = true};
  const bool notification = request->id.is_null();
  DispatchOutcome outcome = NoReply{};
  {
    const CallPermit permit(grant->permits);
    if (!permit.taken()) {
      if (notification) return {.status = 204, .authorised = true};
      return {.status = 429, .message = rpc_error_message(request->id, -32003, "too many concurrent calls"),
              .authorised = true};
    }
    outcome = dispatch(*request, grant->grant, call_tool);
  }
  if (notification) return {.status = 204, .authorised = true};
  return std::visit(Overload{[&](const std::string& result) {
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
