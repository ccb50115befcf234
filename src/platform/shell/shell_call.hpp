#pragma once
// ShellCall: one IPC call as the shell received it from a webview (or from a
// script through the bridge), before the core has looked at the name.
//
// The shell hands each call to a `CallDispatcher` on the main thread. The
// dispatcher answers `false` when the command name is unknown (the shell then
// rejects the call with "Command <name> not found" and never hears from the
// answer function); otherwise the call belongs to the core, which calls the
// answer function exactly once, from any thread, with the resolved or the
// rejection value.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::shell {

using CallBytes = std::vector<std::uint8_t>;
// The parsed JSON arguments, or a raw byte body.
using CallPayload = std::variant<json::Value, CallBytes>;
// Resolved value, or rejection value (usually a JSON string).
using CallOutcome = std::expected<json::Value, json::Value>;

struct ShellCall {
  std::string command;
  CallPayload payload;
  CallingWebview webview;
};

using CallAnswer = std::function<void(CallOutcome)>;
using CallDispatcher = std::function<bool(ShellCall call, CallAnswer answer)>;

}  // namespace qz::shell
