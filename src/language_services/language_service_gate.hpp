#pragma once
// LanguageServiceGate: what the language-service commands hold of the
// session core besides its live-session table, one object registered among
// the managed state objects (by the language services subsystem): the
// process's worktree lifecycle gate, the one the session core holds and hands
// out (never a second one), on which a command queues before it takes the
// lifecycle lock file to resolve its workspace and start, reuse or
// synchronise its server.
//
// It keeps nothing else between calls, so it needs no lock of its own; the
// gate stays alive until the process ends.

#include <memory>
#include <utility>

#include "core/sync/async_mutex.hpp"

namespace qz::language_services {

class LanguageServiceGate {
 public:
  explicit LanguageServiceGate(std::shared_ptr<sync::AsyncMutex> lifecycle_gate)
      : lifecycle_gate_(std::move(lifecycle_gate)) {}
  LanguageServiceGate(const LanguageServiceGate&) = delete;
  LanguageServiceGate& operator=(const LanguageServiceGate&) = delete;

  // What acquire_worktree_lifecycle_lock queues on.
  [[nodiscard]] const std::shared_ptr<sync::AsyncMutex>& lifecycle_gate() const { return lifecycle_gate_; }

 private:
  const std::shared_ptr<sync::AsyncMutex> lifecycle_gate_;
};

}  // namespace qz::language_services
