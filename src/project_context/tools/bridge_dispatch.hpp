#pragma once
// The request pipeline of the project-context MCP bridge, for a POST to
// /pc-mcp/{capability} whose body has been read: size, authorisation,
// parsing, the capability's call permits, then the method. Free of any HTTP
// library so the bridge's server only carries its answer.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"
#include "project_context/tools/tool_capabilities.hpp"

namespace qz::project_context {

inline constexpr std::size_t kBridgeBodyLimit = 262'144;
// What the HTTP layer refuses before the pipeline sees the body.
inline constexpr std::size_t kBridgeRouterBodyLimit = 524'288;

struct RpcError {
  int code = 0;
  std::string message = {};
};
// A result (its compact JSON text), an error, or no reply.
struct NoReply {};
using DispatchOutcome = std::variant<std::string, RpcError, NoReply>;

// Runs one "tools/call" of a known tool for the capability's grant; `params`
// is the request's "params" object. The call runs as a task of its own on the
// bridge's executor and may be abandoned at its next suspension point.
using ToolCallHandler = std::function<boost::asio::awaitable<DispatchOutcome>(BridgeGrant grant, json::Value params)>;

// How long a request may be in dispatch, from the moment its permit is taken.
inline constexpr std::chrono::nanoseconds kBridgeRequestDeadline = std::chrono::milliseconds(1500);

struct BridgeAnswer {
  unsigned status = 200;
  std::optional<std::string> message = std::nullopt;  // none: 204 with no body
  // Whether the capability was known: the connection then holds a proven place.
  bool authorised = false;
};

// A tool call still running at `deadline` is abandoned and answered -32603;
// the permit is given back on every path before the answer is returned.
[[nodiscard]] boost::asio::awaitable<BridgeAnswer> answer_bridge_request(
    ToolCapabilities& capabilities, std::string capability, std::string body, ToolCallHandler call_tool,
    std::chrono::nanoseconds deadline = kBridgeRequestDeadline);

// Accepts the two tool names and their forms as an agent's tool list shows
// them ("mcp__quillarbor_project_context__" in front).
[[nodiscard]] bool is_project_context_tool(std::string_view name);

}  // namespace qz::project_context
