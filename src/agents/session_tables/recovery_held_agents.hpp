#pragma once
// RecoveryHeldAgents: session id -> the agent of a session held under a
// process recovery authority. Held by AppState.
//
// Lock order: the innermost lock of the session side (after the live agents
// and the stop signals). Blocking and short: nothing is awaited, emitted,
// read from disk or waited for while it is held.

#include <string>
#include <unordered_map>

#include "agents/agent_session.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

class RecoveryHeldAgents {
 public:
  using Table = std::unordered_map<std::string, AgentHandle>;
  using Guard = sync::Guarded<Table>::Guard;

  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
