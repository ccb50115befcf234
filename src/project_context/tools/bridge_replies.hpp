#pragma once
// The replies of the project-context MCP bridge: JSON-RPC messages as
// compact JSON, sent as plain JSON or, for a client that accepts an event
// stream, as one "message" event; the client's "mcp-session-id" is echoed on
// every reply. Uses Beast: include only from the bridge's own files.

#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "platform/loopback/http_server.hpp"

namespace qz::project_context {

// {"jsonrpc":"2.0","id":<id>,"result":<result JSON text>}
[[nodiscard]] std::string rpc_result_message(const json::Value& id, std::string_view result_json);
// {"jsonrpc":"2.0","id":<id or null>,"error":{"code":<code>,"message":<message>}}
[[nodiscard]] std::string rpc_error_message(const json::Value& id, int code, std::string_view message);

// Whether an Accept value (visible ASCII and tabs only) names the event-stream
// type, in any case.
[[nodiscard]] bool accepts_event_stream(std::string_view accept);

[[nodiscard]] loopback::Response bridge_reply(const loopback::Request& request, loopback::http::status status,
                                              std::string message);
// 204 with no body and no content type.
[[nodiscard]] loopback::Response empty_bridge_reply(const loopback::Request& request);

}  // namespace qz::project_context
