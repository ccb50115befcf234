#pragma once
// WorkspaceWriteGate: what a command that changes or starts work in a
// checkout holds of the session core, handed out once by the session core's
// start-up among its other records: the open main database, which the
// supervised-integration guards (and the integration admission, the
// session-branch ownership check and the recovery of a recorded operation)
// read, and the process's one worktree lifecycle gate, the one the session
// core holds (never a second gate), on which the command queues before it
// takes the lifecycle lock file. The guarded git writes, the going back to a
// checkpoint, the terminal, build and dev-server starts and the language
// services all hold this one object.
//
// It keeps nothing else between calls, so it needs no lock of its own; the
// database stays open and the gate alive until the process ends.

#include <memory>
#include <utility>

#include "core/sync/async_mutex.hpp"

namespace qz::storage {
class Database;
}

namespace qz::worktree {

class WorkspaceWriteGate {
 public:
  WorkspaceWriteGate(storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate)
      : database_(database), lifecycle_gate_(std::move(lifecycle_gate)) {}
  WorkspaceWriteGate(const WorkspaceWriteGate&) = delete;
  WorkspaceWriteGate& operator=(const WorkspaceWriteGate&) = delete;

  [[nodiscard]] storage::Database& database() const { return database_; }
  // What acquire_worktree_lifecycle_lock queues on.
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate() const { return lifecycle_gate_; }

 private:
  storage::Database& database_;
  const std::shared_ptr<sync::AsyncMutex> lifecycle_gate_;
};

}  // namespace qz::worktree
