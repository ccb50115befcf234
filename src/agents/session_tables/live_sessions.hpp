#pragma once
// LiveSessions: session id -> the directories of a live (visible) session,
// as the tool-approval server needs them. Held by AppState; filled by the
// session commands when a session starts and emptied when it ends.
//
// Lock order: a blocking leaf, except that SessionModes may be taken while
// it is held (never the other way round). Held for one map operation.

#include <optional>
#include <string>
#include <unordered_map>

#include "agents/agent_id.hpp"
#include "agents/live_session_status.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

struct LiveSessionRecord {
  std::string project_path;
  std::optional<std::string> workspace_path;
  std::optional<std::string> worktree_path;
  // The session's agent kind, its isolation ("shared" or "worktree"), its
  // worktree branch and the model it was created with (none: the agent's
  // default), as the session's creation recorded them.
  AgentId agent_id = AgentId::kClaudeCode;
  std::string isolation = "shared";
  std::optional<std::string> branch = {};
  std::optional<std::string> model = {};
  // The model the session's agent runs now: set from the CLI's init event
  // and by a model change it confirmed.
  std::optional<std::string> current_model = {};
  // Set to idle by the end of the agent's process, unless the session closed.
  LiveSessionStatus status = LiveSessionStatus::kConnected;
};

class LiveSessions {
 public:
  using Table = std::unordered_map<std::string, LiveSessionRecord>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
