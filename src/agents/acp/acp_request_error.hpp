#pragma once
// AcpRequestError: the failure of one call on an ACP agent's connection. Its
// display text is part of the messages that callers build.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "agents/rpc/rpc_request_error.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

namespace acp_request_error {
// The agent answered with an error, or the message could not be encoded
// (code -32603, "internal: …").
struct Rpc {
  std::int32_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};
// The connection's stdin writer has ended.
struct TransportClosed {};
// The reply can never come: the agent's output ended.
struct Cancelled {};
struct TimedOut {
  std::string method;
  std::chrono::nanoseconds after{};
};
}  // namespace acp_request_error

using AcpRequestError = std::variant<acp_request_error::Rpc, acp_request_error::TransportClosed,
                                     acp_request_error::Cancelled, acp_request_error::TimedOut>;

// "rpc error {code}: {message}" plus " (data: {compact JSON})" when there is
// data; "transport closed before send"; "request was cancelled";
// "{method} timed out after {compact duration}".
[[nodiscard]] std::string display_text(const AcpRequestError& error);

// A duration as a number with its fraction and the largest unit that keeps
// the number at least 1: "15s", "1.5s", "250ms", "12.5µs", "7ns", "0ns".
[[nodiscard]] std::string compact_duration_text(std::chrono::nanoseconds duration);

// The shared client's failure in ACP terms (the deadline and poison kinds of
// the shared client never arise on an ACP connection; they read as cancelled).
[[nodiscard]] AcpRequestError acp_request_error_from(const RpcRequestError& error);

}  // namespace qz::agents::acp
