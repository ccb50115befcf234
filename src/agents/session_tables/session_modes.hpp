#pragma once
// SessionModes: session id -> the session's permission mode. Holds visible
// sessions and hidden helper sessions (which have a mode but no entry in
// LiveSessions). Held by AppState, which also hands out this very table by
// its type among the managed state objects, so a reader can take it alone.
//
// Lock order: a blocking leaf; may be taken while LiveSessions is held.
// Held for one map operation.

#include <string>
#include <unordered_map>

#include "agents/permission_mode.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

class SessionModes {
 public:
  using Table = std::unordered_map<std::string, PermissionMode>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
