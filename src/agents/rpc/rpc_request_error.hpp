#pragma once
// Failure of one JSON-RPC request on an agent connection. The connections log
// it in debug form ("[codex <id> server-request] respond_error also failed: <error>").

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/value.hpp"

namespace qz::agents {

namespace rpc_request_error {
struct Rpc {
  std::int64_t code = 0;
  std::string message;
  std::optional<json::Value> data;
};
struct Closed {};
struct Cancelled {};
struct Poisoned {};
struct OrchestrationEffectDeadlineExceeded {};
}  // namespace rpc_request_error

using RpcRequestError =
    std::variant<rpc_request_error::Rpc, rpc_request_error::Closed, rpc_request_error::Cancelled,
                 rpc_request_error::Poisoned, rpc_request_error::OrchestrationEffectDeadlineExceeded>;

// `Rpc { code: -32601, message: "no such method", data: None }`, `Closed`, ...
std::string debug_form(const RpcRequestError& error);

// A JSON value in debug form: `Null`, `Bool(true)`, `Number(5)`, `String("x")`,
// `Array [Number(1)]`, `Object {"k": Null}`.
std::string debug_form(const json::Value& value);

}  // namespace qz::agents
