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
//
// Closing a session and reconciling its clean-up forget both entries
// (forget_codex_session_choices); the restart of a session still open finds
// them.

#include <optional>
#include <string>
#include <string_view>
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

// Removes the session's multi-agent switch, then its service tier, each
// table locked on its own; a session without entries is no error.
void forget_codex_session_choices(CodexMultiAgentSessions& multi_agent, CodexServiceTiers& tiers,
                                  std::string_view session_id);

}  // namespace qz::agents
