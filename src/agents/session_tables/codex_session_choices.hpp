#pragma once
// The Codex choices of a session that outlive its agent process, so that a
// restarted Codex agent gets them again. Held by AppState.
//
// CodexServiceTiers: session id -> the service tier last accepted for the
// session (trimmed), or none when the session asked for no tier.
// CodexMultiAgentSessions: the sessions whose native multi-agent switch was
// last turned on; turning it off removes the id.
//
// Lock order: blocking leaves, held for one map operation, never together
// and never while the live-agent table is held.

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/sync/guarded.hpp"

namespace qz::agents {

class CodexServiceTiers {
 public:
  using Table = std::unordered_map<std::string, std::optional<std::string>>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

class CodexMultiAgentSessions {
 public:
  using Table = std::unordered_set<std::string>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
