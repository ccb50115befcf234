// Reclaiming disk space from managed worktrees no session needs any more:
// the listing, the preview of one worktree and the removal of a chosen
// batch. Every call evaluates afresh; the removals run on the blocking pool
// one at a time under the worktree lifecycle lock.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/reclaim/worktree_reclaim.hpp"
#include "worktree/worktree_service.hpp"

namespace qz::subsystems {

ipc::Subsystem worktree_reclaim_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  const auto worktrees = state<worktree::WorktreeService>("worktrees");
  const auto live_sessions = state<agents::LiveSessions>("liveSessions");
  const auto live_agents = state<agents::LiveAgents>("liveAgents");
  ipc::Subsystem subsystem{.name = "worktree_reclaim"};
  subsystem.commands = {
      command("list_reclaimable_worktrees", &worktree::list_reclaimable_worktrees, worktrees, live_sessions,
              live_agents, optional_arg<std::string>("projectPath")),
      command("preview_worktree_reclaim", &worktree::preview_worktree_reclaim, worktrees, live_sessions, live_agents,
              arg<std::string>("projectPath"), arg<std::string>("worktreePath")),
      command("reclaim_worktrees", &worktree::reclaim_worktrees, worktrees, live_sessions, live_agents,
              arg<std::vector<worktree::ReclaimRequest>>("requests")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
