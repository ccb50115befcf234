#pragma once
// One IPC call from the interface, as the shell hands it to the core, and the
// one-shot reply that settles the interface's promise.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"
#include "platform/shell/shell_call.hpp"

namespace qz::ipc {

// The shell's forms of a call's parts, used unchanged by the core.
using Bytes = shell::CallBytes;
// The call's arguments: a parsed JSON value (normally an object of camelCase
// named arguments) or a raw byte body.
using Payload = shell::CallPayload;
// What a command yields: the resolved value, or the rejection value (usually a
// JSON string holding the message).
using CommandOutcome = shell::CallOutcome;

// An access-control record resolved by the shell. No command reads them; they
// travel with the call and are released with it.
struct AccessEntry {};

struct IpcMessage {
  std::string command;
  Payload payload;
  shell::CallingWebview webview;
};

// The reply channel of one call. Answering it a second time is a programming
// error. The callback runs on whichever thread answers; copies share one
// channel.
class IpcReply {
 public:
  using Callback = std::function<void(CommandOutcome)>;

  explicit IpcReply(Callback callback);

  void answer(CommandOutcome outcome) const;
  void resolve(json::Value value) const { answer(CommandOutcome(std::move(value))); }
  void reject(json::Value error) const { answer(CommandOutcome(std::unexpect, std::move(error))); }
  [[nodiscard]] bool is_answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

struct IpcCall {
  IpcMessage message;
  IpcReply reply;
  std::optional<std::vector<AccessEntry>> access;
};

}  // namespace qz::ipc
