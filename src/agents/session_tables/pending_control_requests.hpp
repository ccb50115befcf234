#pragma once
// PendingControlRequests: control request id -> the request sent to an agent
// CLI and not answered yet. The sender records the request before its line
// is queued (so a fast answer always finds it); the session's message router
// takes it out when the answer arrives. Held by AppState.
//
// PermissionModeWaiters: control request id -> the one-shot reply of a
// permission-mode change waiting for the CLI's answer. The change registers
// itself; the router takes the entry out and answers it.
//
// Lock order: both are blocking leaves, held for one map operation; never
// held together, while an event is emitted or while a reply runs.

#include <functional>
#include <string>
#include <unordered_map>
#include <variant>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

namespace pending_control {
struct Interrupt {};
struct SetModel {
  std::string model;
};
struct Initialize {};
struct SetPermissionMode {
  std::string mode;
};
}  // namespace pending_control

struct PendingControlRequest {
  std::string session_id;
  std::variant<pending_control::Interrupt, pending_control::SetModel, pending_control::Initialize,
               pending_control::SetPermissionMode>
      kind;
};

class PendingControlRequests {
 public:
  using Table = std::unordered_map<std::string, PendingControlRequest>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

// Success, or the failure text the waiting change reports. Called at most
// once; a waiter that has given up ignores it.
using PermissionModeReply = std::function<void(Result<void, std::string>)>;

class PermissionModeWaiters {
 public:
  using Table = std::unordered_map<std::string, PermissionModeReply>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
