#pragma once
// TeamSessionTables: what a live run's supervision drives of the session
// core, the objects it hands out by their type: the workspace write gate
// (the main database, and the worktree lifecycle gate a wave checkpoint
// queues on before it commits in the workspace) and the members' live
// agents (deliveries, idle proofs, interrupts). Both live as long as the
// process, so a supervision step spawned past its command may hold them.

#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::agents {
class LiveAgents;
}

namespace qz::team {

struct TeamSessionTables {
  worktree::WorkspaceWriteGate& workspace;
  agents::LiveAgents& live_agents;

  [[nodiscard]] storage::Database& database() const { return workspace.database(); }
};

}  // namespace qz::team
