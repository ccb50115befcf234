#pragma once
// GitWriteGate: what the guarded git writes of the interface hold, one object
// registered among the managed state objects (by the git write subsystem):
// the open main database, which the supervised-integration check, the
// integration admission, the session-branch ownership check and the recovery
// of a recorded operation read, and the process's worktree lifecycle gate,
// the one the session core holds and hands out (never a second one), on which
// every guarded write queues before it takes the lock file. The going back to
// a checkpoint queues on the same gate through it.
//
// It keeps nothing else between calls, so it needs no lock of its own; the
// database stays open and the gate alive until the process ends.

#include <memory>
#include <utility>

#include "core/sync/async_mutex.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

class GitWriteGate {
 public:
  GitWriteGate(storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate)
      : database_(database), lifecycle_gate_(std::move(lifecycle_gate)) {}
  GitWriteGate(const GitWriteGate&) = delete;
  GitWriteGate& operator=(const GitWriteGate&) = delete;

  [[nodiscard]] storage::Database& database() const { return database_; }
  // What acquire_worktree_lifecycle_lock queues on.
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate() const { return lifecycle_gate_; }

 private:
  storage::Database& database_;
  const std::shared_ptr<sync::AsyncMutex> lifecycle_gate_;
};

}  // namespace qz::commands
