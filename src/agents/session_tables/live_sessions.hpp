#pragma once
// LiveSessions: session id -> the record of a session of this run (closed
// ones included): what get_session answers, and the directories the
// tool-approval server needs. Held by AppState, which also hands out this very
// table by its type among the managed state objects, so a reader can take it
// alone; filled by the session commands when a session starts ("starting"
// before its rows are written).
//
// Lock order: a blocking leaf, except that SessionModes may be taken while
// it is held (never the other way round). Held for one map operation.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "agents/agent_id.hpp"
#include "agents/live_session_status.hpp"
#include "agents/session_record.hpp"
#include "core/sync/guarded.hpp"

namespace qz::agents {

struct LiveSessionRecord {
  std::string project_path;
  // The opened project inside the checkout the agent works in.
  std::optional<std::string> workspace_path;
  std::optional<std::string> worktree_path;
  // The session's agent kind, its isolation ("shared" or "worktree") and
  // its worktree branch, as the session's creation recorded them, and the
  // model it runs: the one it was created with (none: the agent's default)
  // until its agent names the model it runs or confirms a change.
  AgentId agent_id = AgentId::kClaudeCode;
  std::string isolation = "shared";
  std::optional<std::string> branch = {};
  std::optional<std::string> model = {};
  // Set to idle by the end of the agent's process, unless the session closed.
  LiveSessionStatus status = LiveSessionStatus::kConnected;
  // The agent's process ended on its own and its handle was released: the
  // session has no process, where a paused one (whose handle the pause took)
  // has no agent at all. A pause clears it.
  bool agent_ended = false;
  // The rest of the session's record (get_session, create_session).
  std::string name = {};
  std::string created_at = {};  // RFC 3339 UTC, ending in Z
  std::int32_t icon_index = 0;
  bool is_pinned = false;
  bool auto_continue = false;
  std::optional<std::string> base_tree_sha = {};
  bool team_run_bound = false;
};

// "starting", "connected", "idle", "handover-source", "closed".
[[nodiscard]] std::string_view live_session_status_text(LiveSessionStatus status);

// The record as get_session and create_session answer with it.
[[nodiscard]] SessionRecord to_session_record(const std::string& session_id, const LiveSessionRecord& live);

class LiveSessions {
 public:
  using Table = std::unordered_map<std::string, LiveSessionRecord>;
  using Guard = sync::Guarded<Table>::Guard;
  [[nodiscard]] Guard lock() { return table_.lock(); }

  // The end of a session's agent process: its session goes idle unless it
  // was closed meanwhile. An unknown id changes nothing.
  void mark_idle_unless_closed(const std::string& session_id);
  // The ended agent's handle was released (agent_ended), unless the session
  // closed. An unknown id changes nothing.
  void mark_agent_released(const std::string& session_id);

 private:
  sync::Guarded<Table> table_;
};

}  // namespace qz::agents
