#pragma once
// The JSON-RPC messages that agent CLIs speak over their standard streams:
// one compact JSON object per line, four forms (request, notification,
// response, error response), written without a "jsonrpc" member unless the
// connection's peer wants one (RpcEnvelope::kJsonRpc2: `"jsonrpc":"2.0"` first).
//
// Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::agents::rpc {

// A request id: an integer or a string. Ids match by kind and value, so the
// string "0" never answers the integer 0.
using RpcRequestId = std::variant<std::int64_t, std::string>;

// The id as the logs show it: the bare number or the bare string.
[[nodiscard]] std::string request_id_text(const RpcRequestId& id);
[[nodiscard]] json::Value request_id_value(const RpcRequestId& id);

// The JSON-RPC error object. Written "code", "message", then "data" only when
// present.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;

  friend bool operator==(const RpcError&, const RpcError&) = default;
};

inline constexpr std::int32_t kMethodNotFound = -32601;
inline constexpr std::int32_t kInvalidRequest = -32600;
inline constexpr std::int32_t kInternalError = -32603;

namespace rpc_message {
struct Request {
  RpcRequestId id;
  std::string method;
  json::Value params;
  friend bool operator==(const Request&, const Request&) = default;
};
struct Notification {
  std::string method;
  json::Value params;
  friend bool operator==(const Notification&, const Notification&) = default;
};
struct Response {
  RpcRequestId id;
  json::Value result;
  friend bool operator==(const Response&, const Response&) = default;
};
struct ErrorResponse {
  RpcRequestId id;
  RpcError error;
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};
}  // namespace rpc_message

using RpcMessage = std::variant<rpc_message::Request, rpc_message::Notification, rpc_message::Response,
                                rpc_message::ErrorResponse>;

// The failure of encoding or decoding one line; `text` is its display text
// ("invalid JSON: …", "message is not a JSON object", "missing required
// field: …", …).
struct RpcCodecError {
  std::string text;
  friend bool operator==(const RpcCodecError&, const RpcCodecError&) = default;
};

enum class RpcEnvelope { kBare, kJsonRpc2 };

// The complete line, terminated by one line feed.
[[nodiscard]] Result<std::string, RpcCodecError> encode_line(const RpcMessage& message,
                                                             RpcEnvelope envelope = RpcEnvelope::kBare);

// One line without its terminator; Unicode white space at both ends is
// trimmed first. A "jsonrpc" member is ignored.
[[nodiscard]] Result<RpcMessage, RpcCodecError> parse_line(std::string_view line);

[[nodiscard]] Result<RpcRequestId, RpcCodecError> parse_request_id(const json::Value& value);

// An error object read from a JSON object {code, message, data?} or an array
// [code, message, data?]; the error is the reader's message.
[[nodiscard]] Result<RpcError, std::string> read_rpc_error(const json::Value& value);

[[nodiscard]] json::Value rpc_error_value(const RpcError& error);

}  // namespace qz::agents::rpc
